// The UART driver's test fixture: the PC model with the shared fake far end
// on a COM port, the port log as a list of accesses, and a clock whose waits let
// the far end act.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "session/session.h"
#include "platform/host/clock.h"
#include "platform/pc/pc.h"
#include "platform/pc/uart.h"
#include "serial/com.h"
#include "support/door_fixture.h"
#include "support/fake_line.h"

namespace comtest {
using namespace uart;

struct Access {
    Word port;
    Byte value;
    bool write;
    bool operator==(const Access& o) const {
        return port == o.port && value == o.value && write == o.write;
    }
};
inline Access R(Word port, Byte value) { return {port, value, false}; }
inline Access W(Word port, Byte value) { return {port, value, true}; }
inline const Access kCli = {LOG_CPU_PORT, 0, true};
inline const Access kSti = {LOG_CPU_PORT, 1, true};

inline std::string Show(const std::vector<Access>& log) {
    std::string s;
    char buf[32];
    for (const Access& a : log) {
        if (a.port == LOG_CPU_PORT)
            s += a.value ? "sti " : "cli ";
        else {
            snprintf(buf, sizeof buf, "%s%03X=%02X ", a.write ? "W" : "R", a.port, a.value);
            s += buf;
        }
    }
    return s;
}

inline std::vector<Access> TakeLog(bool handlerToo = false) {
    std::vector<Access> log;
    for (int i = 0; i < PcLogCount(); ++i) {
        PortAccess e = PcLogEntry(i);
        if (!e.inHandler || handlerToo) log.push_back({e.port, e.value, e.write});
    }
    PcLogStart();
    return log;
}

inline void SentinelHandler() {}

class ComTest : public DoorTest {
protected:
    void SetUp() override {
        DoorTest::SetUp();
        DoorSession.comPort = 2;
        DoorSession.baudRate = 38400;
    }
    void TearDown() override {
        ComClose();
        PcReset();
        DoorTest::TearDown();
    }
    // Opens COMn with the given IRQ jumpered, a line with carrier and CTS.
    FakeLine& Open(int com, int customIrq = 0, bool cts = true, bool xonXoff = true) {
        line = std::make_unique<FakeLine>(com);
        PcAttachLine(com, line.get());
        line->SetLines(kCallerOnLine);
        DoorSession.comPort = static_cast<Integer>(com);
        if (customIrq) PcSetUartIrq(com, customIrq);
        ComOpen(static_cast<Integer>(com), static_cast<Integer>(customIrq), cts, xonXoff);
        return *line;
    }
    std::string Ring() {
        std::string s;
        while (ComCharReady()) s += static_cast<char>(ComReadChar());
        return s;
    }
    std::unique_ptr<FakeLine> line;
};

inline Word TicksSince(Word start) { return static_cast<Word>(BiosTickCount() - start); }

// A clock whose waits let the far end act: the test's stand-in for time
// passing while the driver polls.
struct ActingClock : FakeClock {
    int waits = 0;
    int64_t step = 0;  // when set, every wait lasts this long (a long wait, quickly)
    std::function<void(int)> act;
    void Wait(int64_t maxMicros) override {
        FakeClock::Wait(step ? step : maxMicros);
        if (act) act(++waits);
    }
};
}  // namespace comtest
