// The watchdogs of the key wait, on a fake clock that moves 50 ms each time
// the door idles: idle spans of 61 whole seconds, three of them ending the
// door, the time limit, midnight, and keys arriving at chosen moments.
#include <string>
#include <utility>
#include <vector>

#include "session/session.h"
#include "framework/startup.h"
#include "platform/pc/keyboard.h"
#include "platform/pc/video.h"
#include "support/door_fixture.h"
#include "terminal/input.h"

namespace {

constexpr int64_t kSecond = 1000000;

struct Hang {};

// Keys that arrive when the fake clock reaches their time; a wait that
// outlives the limit is a hang and ends the test instead of looping.
struct TimedKeys : KeyboardSource {
    FakeClock* clock = nullptr;
    std::vector<std::pair<int64_t, std::vector<Byte>>> keys;  // time, bytes
    size_t next = 0;
    int64_t limit = 0;

    void Poll() override {
        while (next < keys.size() && clock->now >= keys[next].first) {
            for (Byte b : keys[next].second) KeyboardPushChar(b);
            ++next;
        }
        if (clock->now > limit) throw Hang{};
    }
};

class WatchdogTest : public DoorTest {
protected:
    TimedKeys source;
    int64_t start = 0;

    void SetUp() override {
        DoorTest::SetUp();
        ConsoleWindow(1, 1, 80, 23);
        clock.Set(12, 0, 0);
        StartAt(12, 0, 0);
        ExitProc = DoorExitHandler;
        source.clock = &clock;
        KeyboardSetSource(&source);
    }
    void TearDown() override {
        KeyboardSetSource(nullptr);
        DoorTest::TearDown();
    }

    void StartAt(int hour, int minute, int second) {
        clock.Set(hour, minute, second);
        start = clock.now;
        DoorSession.doorStartTime = {Word(hour), Word(minute), Word(second)};
        source.limit = start + 30 * 60 * kSecond;
    }
    void KeyAt(double seconds, std::vector<Byte> bytes) {
        source.keys.push_back({start + static_cast<int64_t>(seconds * kSecond), std::move(bytes)});
    }
    double Elapsed() const { return double(clock.now - start) / kSecond; }

    // The key DoorGetKey returned, -1 for a hang, or -100 - exit code.
    int GetKey() {
        try {
            return DoorGetKey();
        } catch (const ProgramExit& e) {
            return -100 - e.code;
        } catch (const Hang&) {
            return -1;
        }
    }
    static std::string TimeOn() { return ScreenRow(24).substr(65, 14); }
};

// The span's redraw is what shows: after 60.95 s the status line still says
// 0 minutes, after 61.05 s it has been redrawn with 1.
TEST_F(WatchdogTest, SixtySecondsDoNotCompleteAnIdleSpanSixtyOneDo) {
    KeyAt(60.95, {'a'});
    EXPECT_EQ(GetKey(), 'a');
    EXPECT_EQ(TimeOn(), "Time On  :   0");

    SetUp();
    KeyAt(61.05, {'b'});
    EXPECT_EQ(GetKey(), 'b');
    EXPECT_EQ(TimeOn(), "Time On  :   1");
}

TEST_F(WatchdogTest, ThreeIdleSpansEndTheDoor) {
    ConsoleGotoXY(10, 4);
    EXPECT_EQ(GetKey(), -100);
    // 3 x 61 s, then the 1000 ms pause.
    EXPECT_GE(Elapsed(), 184.0);
    EXPECT_LT(Elapsed(), 184.2);
    // Written on row 23 after an empty line; its own line end scrolls it to 22.
    EXPECT_EQ(ScreenRowTrimmed(22), "Keyboard input time has expired!");
    EXPECT_EQ(ScreenAttr(1, 22), 14);
    EXPECT_EQ(ScreenAttr(32, 22), 14);
    EXPECT_EQ(ScreenRowTrimmed(23), "");
    EXPECT_EQ(ScreenRowTrimmed(24), "");  // the exit handler ran
    EXPECT_EQ(textAttr, 7);
}

TEST_F(WatchdogTest, KeyJustBeforeTheThirdSpanEndsIsReturned) {
    KeyAt(182.9, {'k'});
    EXPECT_EQ(GetKey(), 'k');
}

TEST_F(WatchdogTest, WithoutAnsiTheMessageFollowsAtTheCursor) {
    DoorSession.ansiGraphics = false;
    ConsoleGotoXY(10, 4);
    textAttr = 0x1B;
    EXPECT_EQ(GetKey(), -100);
    // The empty line ends row 4; the message stands on row 5, where the
    // cursor came to, in the colour in force.
    EXPECT_EQ(ScreenRowTrimmed(5), "Keyboard input time has expired!");
    EXPECT_EQ(ScreenAttr(1, 5), 0x1B);
    EXPECT_EQ(ScreenRowTrimmed(4), "");
    EXPECT_EQ(ConsoleCursorScreenY(), 24);  // the exit handler ran
}

TEST_F(WatchdogTest, TimeLimit) {
    DoorSession.minutesAllowed = 1;
    EXPECT_EQ(GetKey(), -100);
    EXPECT_GE(Elapsed(), 61.0);  // one minute on line, then the pause
    EXPECT_LT(Elapsed(), 61.2);
    EXPECT_EQ(ScreenRowTrimmed(22), "Sorry, your time has expired!");
    EXPECT_EQ(ScreenAttr(1, 22), 14);
}

TEST_F(WatchdogTest, TimeAlreadyUsedUpEndsAtOnce) {
    for (Integer allowed : {Integer{0}, Integer{-7}}) {
        SetUp();
        DoorSession.minutesAllowed = allowed;
        EXPECT_EQ(GetKey(), -100);
        EXPECT_LT(Elapsed(), 1.2);
        EXPECT_EQ(ScreenRowTrimmed(22), "Sorry, your time has expired!");
    }
}

TEST_F(WatchdogTest, WaitingKeyIsReturnedEvenWhenTimeIsUp) {
    DoorSession.minutesAllowed = 0;
    KeyboardPushChar('k');
    EXPECT_EQ(GetKey(), 'k');
    EXPECT_EQ(GetKey(), -100);
    EXPECT_EQ(ScreenRowTrimmed(22), "Sorry, your time has expired!");
}

// An extended key is swallowed and starts a new pass: fresh reference time
// and a fresh idle count, so three full spans follow it.
TEST_F(WatchdogTest, ExtendedKeyRestartsTheWait) {
    KeyAt(150.0, {0, 72});  // Up: no sysop function
    EXPECT_EQ(GetKey(), -100);
    EXPECT_GE(Elapsed(), 150.0 + 184.0);
    EXPECT_LT(Elapsed(), 150.0 + 184.2);
    EXPECT_TRUE(KeyboardQueueEmpty());
}

TEST_F(WatchdogTest, PlainKeyAfterExtendedKeyIsReturned) {
    KeyAt(10.0, {0, 80, 'q'});
    EXPECT_EQ(GetKey(), 'q');
}

TEST_F(WatchdogTest, MinutesOnlineAcrossMidnight) {
    StartAt(23, 58, 0);
    DoorSession.minutesAllowed = 5;
    struct {
        int hour, minute, second;
        int online;
    } cases[] = {
        {23, 58, 0, 0}, {23, 58, 59, 0}, {23, 59, 0, 1}, {23, 59, 59, 1},
        {0, 0, 0, 2},   {0, 0, 59, 2},   {0, 1, 0, 3},   {23, 57, 59, 1439},
    };
    for (auto& c : cases) {
        clock.Set(c.hour, c.minute, c.second);
        EXPECT_EQ(MinutesOnline(), c.online) << c.hour << ":" << c.minute << ":" << c.second;
        EXPECT_EQ(MinutesLeft(), 5 - c.online);
    }
}

TEST_F(WatchdogTest, IdleSpansAcrossMidnight) {
    StartAt(23, 59, 50);
    EXPECT_EQ(GetKey(), -100);
    EXPECT_GE(Elapsed(), 184.0);
    EXPECT_LT(Elapsed(), 184.2);
    EXPECT_EQ(ScreenRowTrimmed(22), "Keyboard input time has expired!");
}

TEST_F(WatchdogTest, TimeLimitAcrossMidnight) {
    StartAt(23, 59, 30);
    DoorSession.minutesAllowed = 2;
    EXPECT_EQ(GetKey(), -100);
    EXPECT_GE(Elapsed(), 121.0);
    EXPECT_LT(Elapsed(), 121.2);
    EXPECT_EQ(ScreenRowTrimmed(22), "Sorry, your time has expired!");
}

TEST_F(WatchdogTest, StatusLineDisabledChangesNoWatchdog) {
    DoorSession.statusLineEnabled = false;
    EXPECT_EQ(GetKey(), -100);
    EXPECT_GE(Elapsed(), 184.0);
    EXPECT_LT(Elapsed(), 184.2);
}

TEST_F(WatchdogTest, EveryCallRedrawsTheStatusLine) {
    clock.now += 5 * 60 * kSecond + 1;  // five minutes in, nothing drawn yet
    KeyboardPushChar('a');
    EXPECT_EQ(GetKey(), 'a');
    EXPECT_EQ(TimeOn(), "Time On  :   5");
    EXPECT_EQ(ScreenRow(25).substr(65, 14), "Time Left : 55");
}

// A clock whose waits end only at the time they were given (nothing wakes
// them), noting where each one ended: the moments the door chose to look.
struct SleepingClock : FakeClock {
    std::vector<int64_t> woke;
    SleepingClock() { maxStep = int64_t{24} * 3600 * kSecond; }
    void Wait(int64_t maxMicros) override {
        FakeClock::Wait(maxMicros);
        woke.push_back(now);
    }
};

// With nothing to wake it, the waiting door sleeps from one watchdog second
// to the next (the end of an idle span or the minute its time runs out),
// across midnight too, and then through the one-second pause.
TEST_F(WatchdogTest, AnIdleDoorSleepsUntilItsNextWatchdogSecond) {
    struct {
        const char* name;
        int startHour, startMinute, startSecond;  // doorStartTime
        int nowHour, nowMinute, nowSecond;        // when the wait begins
        Integer allowed;
        std::vector<double> wakes;  // seconds into the wait
    } cases[] = {
        {"three idle spans", 12, 0, 0, 12, 0, 0, 60, {61, 122, 183, 184}},
        {"idle spans across midnight", 23, 59, 30, 23, 59, 30, 60, {61, 122, 183, 184}},
        {"time runs out inside the first span", 11, 59, 30, 12, 0, 0, 1, {30, 31}},
        {"time runs out in the second span", 12, 0, 0, 12, 0, 30, 2, {61, 90, 91}},
        {"time runs out at midnight", 23, 59, 0, 23, 59, 40, 1, {20, 21}},
        {"minutes beyond a day never end it", 12, 0, 0, 12, 0, 0, 1500, {61, 122, 183, 184}},
        {"no time left: it looks at once", 12, 0, 0, 12, 0, 0, 0, {0.000001, 1.000001}},
        {"time taken away: it looks at once", 11, 0, 0, 12, 0, 0, 45, {0.000001, 1.000001}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        SleepingClock sleeping;
        ClockSetDevice(&sleeping);
        source.clock = &sleeping;
        sleeping.Set(c.nowHour, c.nowMinute, c.nowSecond);
        int64_t begin = sleeping.now;
        source.limit = begin + 3600 * kSecond;
        DoorSession.doorStartTime = {Word(c.startHour), Word(c.startMinute), Word(c.startSecond)};
        DoorSession.minutesAllowed = c.allowed;
        ExitProc = DoorExitHandler;
        EXPECT_EQ(GetKey(), -100);
        std::vector<double> wakes;
        for (int64_t t : sleeping.woke) wakes.push_back(double(t - begin) / kSecond);
        EXPECT_EQ(wakes, c.wakes);
        ClockSetDevice(&clock);
        source.clock = &clock;
    }
}

}  // namespace
