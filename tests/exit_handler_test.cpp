// The door's exit handler in-process, with a caller on COM2: it runs once
// and to its end, whether or not another end signal comes while it runs,
// and the caller's last bytes are its one colour reset.
#include <string>

#include "framework/startup.h"
#include "platform/dos/dos.h"
#include "platform/host/host.h"
#include "platform/pc/video.h"
#include "serial/com.h"
#include "support/door_fixture.h"
#include "support/fake_line.h"
#include "terminal/status.h"

namespace {
const std::string kColourReset = "\x1b[0;37;40m";

int handlerRuns = 0;
void CountedExitHandler() {
    ++handlerRuns;
    DoorExitHandler();
}

// The caller's end; latches an end signal when the handler's first byte
// reaches the line, as a SIGHUP or SIGTERM landing at that moment would.
struct SignalOnFirstByte : FakeLine {
    bool armed = false;
    void UartChanged() override {
        FakeLine::UartChanged();
        if (armed && !sent.empty()) {
            armed = false;
            endSignalPending = 1;
        }
    }
};

class ExitHandlerTest : public DoorTest {
protected:
    void SetUp() override {
        DoorTest::SetUp();
        caller = SignalOnFirstByte{};
        ConnectCaller(caller);
        handlerRuns = 0;
        ExitProc = CountedExitHandler;
    }
    void TearDown() override {
        endSignalPending = 0;
        DisconnectCaller(caller);
        DoorTest::TearDown();
    }
    SignalOnFirstByte caller;
};

TEST_F(ExitHandlerTest, RunsOnceToItsEndWhenAnotherEndSignalComesWhileItRuns) {
    struct Case {
        const char* name;
        bool signalWhileRunning;
        bool messageOnRow25;  // a start-up message the handler scrolls into view
    };
    const Case cases[] = {
        {"the door's window", false, false},
        {"the door's window, a signal at its first byte", true, false},
        {"a start-up message on row 25", false, true},
        {"a start-up message on row 25, a signal at its first byte", true, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        SetUp();
        textAttr = 7;
        ConsoleClear();
        if (k.messageOnRow25) {
            ConsoleWindow(1, 1, 80, 25);
            ConsoleGotoXY(1, 25);
            ConsoleWrite("\xFE ERROR: a start-up message");
        } else {
            ConsoleWindow(1, 1, 80, 23);
            DrawStatusLine(true);
        }
        caller.TakeSent();
        caller.sent.clear();
        caller.armed = k.signalWhileRunning;
        EXPECT_EQ(ExitCodeOf([] { EndProgram(0); }), 0);
        EXPECT_EQ(handlerRuns, 1);
        EXPECT_EQ(caller.TakeSent(), kColourReset);
        EXPECT_FALSE(comState.portOpen);
        EXPECT_EQ(ScreenRowTrimmed(24), "") << "the status area is left";
        EXPECT_EQ(ScreenRowTrimmed(25), "") << "the status area is left";
        if (k.messageOnRow25) {
            EXPECT_EQ(ScreenRowTrimmed(23), "\xFE ERROR: a start-up message");
        }
        TearDown();
    }
}
}  // namespace
