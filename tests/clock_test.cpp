// The clock services on the fake clock: the BIOS tick count's rate and its
// wrap at midnight, and how long an idle wait may sleep before a deadline;
// and a pause on the host's own clock, counted in wake-ups.
#include <unistd.h>

#include <cstdint>

#include "platform/clock.h"
#include "support/door_fixture.h"

namespace {
constexpr int64_t kSecond = 1000000;

class ClockTest : public DoorTest {};

// The PC's timer runs at 1193182 / 65536 = 18.2065 ticks a second, so a day
// has 1573042 whole ticks; the BIOS word keeps their low 16 bits.
TEST_F(ClockTest, BiosTicksCountAtEighteenPointTwoASecondFromMidnight) {
    struct {
        int64_t micros;  // since midnight
        Word ticks;
    } cases[] = {
        {0, 0},
        {54925, 0},  // a tick lasts 54.925 ms
        {54926, 1},
        {kSecond, 18},
        {10 * kSecond, 182},
        {60 * kSecond, 1092},
        {3599 * kSecond, 65525},
        {3600 * kSecond, 65543 - 65536},  // the word wraps within the hour
        {12 * 3600 * kSecond, static_cast<Word>(786521)},
        {24 * 3600 * kSecond - 1, static_cast<Word>(1573042)},
        {24 * 3600 * kSecond, 0},  // midnight: the count starts again
    };
    for (auto& c : cases) {
        clock.now = c.micros;
        EXPECT_EQ(BiosTickCount(), c.ticks) << c.micros << " us";
    }
}

TEST_F(ClockTest, AnIdleWaitSleepsUntilTheDeadlineSecondAndNoLonger) {
    struct {
        const char* name;
        int64_t now;  // micros since midnight
        LongInt wakeSecond;
        int64_t sleep;
    } cases[] = {
        {"none set: the short poll", 12 * 3600 * kSecond, -1, 50000},
        {"half a second ahead", 100 * kSecond + 500000, 101, 500000},
        {"a minute ahead", 100 * kSecond, 161, 61 * kSecond},
        {"reached", 101 * kSecond, 101, 0},
        {"just passed", 101 * kSecond + 200000, 101, 0},
        {"past midnight", 86399 * kSecond + 250000, 0, 750000},
        {"at midnight", 0, 0, 0},
        {"an hour ahead across midnight", 86000 * kSecond, 3200, 3600 * kSecond},
    };
    for (auto& c : cases) {
        clock.now = c.now;
        HostWakeAtSecond(c.wakeSecond);
        EXPECT_EQ(HostIdleMicros(), c.sleep) << c.name;
    }
    HostWakeAtSecond(-1);
}

// The host's clock, counting how often a wait returned to the caller.
struct CountingHostClock : ClockDevice {
    ClockDevice* host = ClockGetDevice();
    int waits = 0;
    int64_t NowMicros() override { return host->NowMicros(); }
    void Wait(int64_t maxMicros) override {
        ++waits;
        host->Wait(maxMicros);
    }
};

// A pause after a message is one sleep: a key the sysop typed (the watched
// terminal readable until the door reads it) neither ends it nor turns it
// into a spin, and a wake-up only costs one more turn.
TEST(DelayTest, APauseSleepsThroughWaitingInputInOneWait) {
    struct Case {
        const char* name;
        bool keyWaiting;
        bool woken;
        int waits;
    } cases[] = {
        {"nothing", false, false, 1},
        {"a key waiting", true, false, 1},
        {"woken once", false, true, 2},
        {"a key waiting, woken once", true, true, 2},
    };
    HostInitWake();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int key[2];
        ASSERT_EQ(pipe(key), 0);
        ASSERT_EQ(write(key[1], "k", 1), 1);
        if (c.keyWaiting) HostWatchFd(key[0]);
        ClockSetDevice(nullptr);
        CountingHostClock counting;
        ClockSetDevice(&counting);
        if (c.woken) HostWake();
        int64_t start = counting.NowMicros();
        Delay(100);
        EXPECT_GE(counting.NowMicros() - start, 100000);
        EXPECT_EQ(counting.waits, c.waits);
        ClockSetDevice(nullptr);
        HostUnwatchFd(key[0]);
        close(key[0]);
        close(key[1]);
    }
}
}  // namespace
