// Key input with a caller on COM2: a fake far end of the line behind the
// UART types bytes and sets the modem lines, the door's own clock is fake.
// Covers the caller's side of the wait: which key wins, what bytes come
// back, when carrier loss is seen, and the dialogue's tail for a caller.
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "door/download.h"
#include "framework/reset.h"
#include "session/session.h"
#include "framework/startup.h"
#include "platform/pc/keyboard.h"
#include "platform/pc/pc.h"
#include "platform/pc/uart.h"
#include "serial/com.h"
#include "support/door_fixture.h"
#include "support/fake_line.h"
#include "terminal/input.h"

namespace {
constexpr const char* kCarrierLost = "Loss of Carrier Detected!  Returning to BBS!";

class CallerInputTest : public DoorTest {
protected:
    FakeLine caller{2};

    void SetUp() override {
        DoorTest::SetUp();
        ConnectCaller(caller);
    }
    void TearDown() override {
        DisconnectCaller(caller);
        DoorTest::TearDown();
    }
    bool ScreenShows(const std::string& text) {
        for (int row = 1; row <= 23; ++row)
            if (ScreenRow(row).find(text) != std::string::npos) return true;
        return false;
    }
};
}  // namespace

TEST_F(CallerInputTest, ALocalKeyWinsAndTheCallersByteWaitsForTheNextCall) {
    caller.Type("c");
    KeyboardPushChar('k');
    EXPECT_EQ(DoorGetKey(), 'k');
    EXPECT_EQ(DoorGetKey(), 'c');
}

TEST_F(CallerInputTest, CallersBytesComeBackAsSentAndNeverActAsSysopKeys) {
    // NUL then Alt+D's and F6's scan codes, as a PC keyboard would give them.
    caller.Type(std::string("\0\x20\0\x40\xFF", 5));
    const int expected[] = {0, 0x20, 0, 0x40, 0xFF};
    for (int b : expected) EXPECT_EQ(DoorGetKey(), b);
    EXPECT_EQ(DoorSession.minutesAllowed, 60);
}

TEST_F(CallerInputTest, CarrierAlreadyGoneEndsAtOnceWithoutThePause) {
    caller.SetLines(uart::MSR_CTS);
    int64_t before = clock.now;
    EXPECT_EQ(ExitCodeOf([] { DoorGetKey(); }), 0);
    EXPECT_TRUE(ScreenShows(kCarrierLost));
    EXPECT_LT(clock.now - before, int64_t{1000000});  // no 1000 ms wait
}

TEST_F(CallerInputTest, CarrierLostWhileWaitingIsSeenWhenTheWaitEnds) {
    // Once the door waits, the caller's last byte comes and the line drops.
    struct HangUpWhileWaiting : KeyboardSource {
        FakeLine* caller;
        bool done = false;
        void Poll() override {
            if (done) return;
            done = true;
            caller->Type("y");
            caller->SetLines(uart::MSR_CTS);
        }
    } source;
    source.caller = &caller;
    KeyboardSetSource(&source);
    EXPECT_EQ(DoorGetKey(), 'y');
    KeyboardSetSource(nullptr);
    EXPECT_FALSE(ScreenShows(kCarrierLost));
    EXPECT_EQ(ExitCodeOf([] { DoorGetKey(); }), 0);
    EXPECT_TRUE(ScreenShows(kCarrierLost));
}

// The caller sees an idle or time-limit ending as the sysop does: on row 23
// in yellow after an empty line (at the cursor, uncoloured, without ANSI),
// sent before the one-second pause; the exit handler's colour reset and the
// port's close come after it.
// The caller's end noting the door's clock when each byte left.
struct TimedLine : FakeLine {
    const FakeClock* clock = nullptr;
    std::vector<int64_t> sentAt;
    void UartChanged() override {
        size_t before = sent.size();
        FakeLine::UartChanged();
        sentAt.insert(sentAt.end(), sent.size() - before, clock->now);
    }
};

TEST_F(CallerInputTest, IdleAndTimeLimitEndingsReachTheCallerBeforeThePause) {
    DisconnectCaller(caller);
    TimedLine timed;
    timed.clock = &clock;
    // Every line end goes out in colour 7, and the colour in force after it.
    const std::string kGoto = "\x1b[23;1H", kYellow = "\x1b[0;1;33;40m", kGrey = "\x1b[0;37;40m";
    auto ansi = [&](const std::string& message) {
        return kGoto + kYellow + kGrey + "\r\n" + kYellow + message + kGrey + "\r\n" + kYellow +
               kGrey;  // the exit handler's colour 7 on 0
    };
    const std::string kIdle = "Keyboard input time has expired!", kLimit = "Sorry, your time has expired!";
    struct {
        const char* name;
        Integer allowed;
        bool ansi;
        double endsAt;  // seconds into the wait when the message is out
        std::string bytes;
    } cases[] = {
        {"inactivity", 60, true, 183.0, ansi(kIdle)},
        {"inactivity, no ANSI", 60, false, 183.0, "\r\n" + kIdle + "\r\n"},
        {"time limit", 1, true, 60.0, ansi(kLimit)},
        {"time limit, no ANSI", 1, false, 60.0, "\r\n" + kLimit + "\r\n"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        DoorSession.doorStartTime = {12, 0, 0};
        clock.Set(12, 0, 0);
        DoorSession.minutesAllowed = c.allowed;
        DoorSession.ansiGraphics = c.ansi;
        ExitProc = DoorExitHandler;
        ConnectCaller(timed);
        timed.sent.clear();
        timed.sentAt.clear();
        EXPECT_EQ(ExitCodeOf([] { DoorGetKey(); }), 0);
        EXPECT_EQ(timed.sent, c.bytes);
        const double ended = double(clock.now - 12 * 3600 * int64_t{1000000}) / 1e6;
        EXPECT_GE(ended, c.endsAt + 1.0);
        EXPECT_LT(ended, c.endsAt + 1.2);
        // The message's last byte left when the watchdog fired, not after the pause.
        const std::string& message = c.allowed == 1 ? kLimit : kIdle;
        size_t last = c.bytes.find(message) + message.size() - 1;
        ASSERT_LT(last, timed.sentAt.size());
        const double messageOut = double(timed.sentAt[last] - 12 * 3600 * int64_t{1000000}) / 1e6;
        EXPECT_GE(messageOut, c.endsAt);
        EXPECT_LT(messageOut, c.endsAt + 0.2);
        EXPECT_FALSE(comState.portOpen);  // the exit handler closed the port
        PcAttachLine(timed.com, nullptr);
    }
    ConnectCaller(caller);
}

TEST_F(CallerInputTest, TheDialogueHandsTheDriverTheCallersPortAndRate) {
    DoorDir dir;
    dir.Write("door.cfg", "TRIBBS\r\n.\r\n\r\n\r\n0\r\nC:\\FILES\\DEMO.ZIP\r\nDownload\r\nPick\r\n");
    std::string tribbs;
    for (int n = 1; n <= 14; ++n) tribbs += std::to_string(n) + "\r\n";
    dir.Write("TRIBBS.SYS", tribbs + "abc\r\n");
    dir.Write("TTPROT.EXE", "#!/bin/sh\nprintf '%s\\n' \"$*\" > tail.txt\n", true);
    SetCommandLine("door.cfg");
    caller.Type("yz");
    DownloadDoor();
    EXPECT_EQ(dir.Read("tail.txt"), "2 38400 abc ZU C:\\FILES\\DEMO.ZIP\n");
    // The caller saw the same dialogue: the echo of the choice went out.
    EXPECT_NE(caller.sent.find("Zmodem"), std::string::npos);
}

// A caller who sends only XON and XOFF, two bytes every 170 s from the first
// byte of the banner on: the pauses hold the door's text three idle spans
// in all, or to the time limit if that comes first; then the key wait's own
// watchdog ends the call. The whole door from its start, on a fake clock
// whose every wait lasts 50 ms.
TEST_F(CallerInputTest, XonAndXoffKeepTheDoorNoLongerThanItsWatchdogs) {
    struct Hang {};
    struct PausingCaller : FakeClock {
        FakeLine* line = nullptr;
        int64_t next = 0, limit = 0;
        void Wait(int64_t) override {
            now += 50000;
            if (now >= next) {
                line->Type("\x11\x13");
                next += 170 * int64_t{1000000};
            }
            if (now > limit) throw Hang{};
        }
    };
    struct Case {
        const char* name;
        int minutes;  // TRIBBS.SYS line 7
        const char* message;
        double endsAt;  // seconds from the start when the message is out
    } cases[] = {
        {"inactivity", 60, "Keyboard input time has expired!", 366.0},  // 183 s held, then three spans
        {"time limit after the pauses", 5, "Sorry, your time has expired!", 300.0},
        {"time limit within the pauses", 2, "Sorry, your time has expired!", 120.0},
    };
    DisconnectCaller(caller);
    DoorDir dir;
    dir.Write("door.cfg", "TRIBBS\r\n.\r\n\r\n\r\n0\r\nC:\\FILES\\DEMO.ZIP\r\nDownload\r\nPick\r\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string tribbs;
        for (int n = 1; n <= 15; ++n)
            tribbs += (n == 6 ? "Y" : n == 7 ? std::to_string(c.minutes) : n == 12 ? "2" : n == 13 ? "38400" : std::to_string(n)) + "\r\n";
        dir.Write("TRIBBS.SYS", tribbs);
        SetCommandLine("door.cfg");
        FakeLine line{2};
        PcAttachLine(2, &line);
        line.SetLines(kCallerOnLine);
        PausingCaller pausing;
        pausing.line = &line;
        pausing.Set(12, 0, 0);
        const int64_t start = pausing.now;
        pausing.next = start + 170 * int64_t{1000000};
        pausing.limit = start + 30 * 60 * int64_t{1000000};
        ClockSetDevice(&pausing);
        bool hung = false;
        int code = -1;
        try {
            code = ExitCodeOf([&] {
                DoorStartup();
                line.Type("\x13");
                DownloadDoor();
            });
        } catch (const Hang&) {
            hung = true;
        }
        ClockSetDevice(&clock);
        ASSERT_FALSE(hung) << "still held after 30 minutes; sent: " << line.sent.size() << " bytes";
        EXPECT_EQ(code, 0);
        EXPECT_NE(line.sent.find("Download (Y/n): "), std::string::npos);  // the pauses ended
        EXPECT_NE(line.sent.find(c.message), std::string::npos);
        const double ended = double(pausing.now - start) / 1e6;
        EXPECT_GE(ended, c.endsAt + 1.0);  // the message, then its one-second pause
        EXPECT_LT(ended, c.endsAt + 2.1);
        ComClose();
        PcAttachLine(2, nullptr);
        DoorReset();
    }
    ConnectCaller(caller);
}
