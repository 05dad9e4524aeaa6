// Test support: the caller's end of a COM port, as a test drives it. What the
// caller sends goes into the UART with its interrupts delivered at once; what
// the door sends is taken from the transmitter whenever the UART signals and
// kept in order. Header only, so that the fuzz targets use it too.
#pragma once
#include <string>
#include <string_view>

#include "session/session.h"
#include "platform/pc/pc.h"
#include "platform/pc/uart.h"
#include "serial/com.h"

// Modem status of a caller on line: CTS, DSR and carrier up.
constexpr Byte kCallerOnLine = uart::MSR_CTS | uart::MSR_DSR | uart::MSR_DCD;

struct FakeLine : UartLine {
    explicit FakeLine(int comPort = 2) : com(comPort) {}

    int com;
    bool takeOutput = true;  // false: the door's bytes stay in the transmitter (a caller who stops reading)
    bool keepOutput = true;  // false: taken and dropped (long runs)
    std::string sent;        // everything the door sent, in order
    int changes = 0;         // how often the UART signalled
    // A terminal that answers a query: the first time the door has sent
    // `answerAfter`, the caller types `answer` (nothing when empty).
    std::string answerAfter, answer;

    void UartChanged() override {
        ++changes;
        if (!takeOutput) return;
        Byte buf[4096];
        size_t n;
        while ((n = PcUart(com).TakeTransmit(buf, sizeof buf)) > 0)
            if (keepOutput) sent.append(reinterpret_cast<char*>(buf), n);
        if (!answer.empty() && !answered_ && sent.find(answerAfter) != std::string::npos) {
            answered_ = true;
            Type(answer);
        }
    }
    // Bytes from the caller; moreComing: the next ones are already on the wire
    // (no character time-out yet).
    void Type(std::string_view bytes, bool moreComing = false) {
        PcUart(com).Receive(reinterpret_cast<const Byte*>(bytes.data()), bytes.size(), moreComing);
        PcDeliverInterrupts();
    }
    void SetLines(Byte modemStatus) {
        PcUart(com).SetModemLines(modemStatus);
        PcDeliverInterrupts();
    }
    // What the door sent since the last call.
    std::string TakeSent() {
        UartChanged();
        if (taken_ > sent.size()) taken_ = 0;  // the test cleared sent
        std::string s = sent.substr(taken_);
        taken_ = sent.size();
        return s;
    }

private:
    bool answered_ = false;
    size_t taken_ = 0;
};

// A caller with carrier on COMn at the given rate, 8N1: the line attached,
// the session's port and rate set, the port opened as start-up opens it.
inline void ConnectCaller(FakeLine& line, LongInt rate = 38400) {
    PcAttachLine(line.com, &line);
    line.SetLines(kCallerOnLine);
    DoorSession.comPort = static_cast<Integer>(line.com);
    DoorSession.baudRate = rate;
    ComOpen(static_cast<Integer>(line.com), 0, true, true);  // standard IRQ, both kinds of flow control
    ComSetParams(rate, 8, 0, 1);
}

// The port closed and the line taken off it, before the FakeLine goes away.
inline void DisconnectCaller(FakeLine& line) {
    ComClose();
    PcAttachLine(line.com, nullptr);
}
