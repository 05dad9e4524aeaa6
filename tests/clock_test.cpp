// The clock services on the fake clock: the BIOS tick count's rate and its
// wrap at midnight, how long an idle wait may sleep before a deadline, the
// minutes until a moment given in any zone (on the host's clock too), and a
// pause on the host's own clock, counted in wake-ups.
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

#include "platform/host/clock.h"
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
        {"none set, no sysop's screen: until woken", 12 * 3600 * kSecond, -1, 86400 * kSecond},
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
// Now is 2026-08-29 19:15:30 UTC. Whole minutes, cut toward zero.
TEST_F(ClockTest, MinutesUntilAMomentInAnyZone) {
    clock.utcAtZero = int64_t{1787961600} * kSecond;  // 2026-08-29 00:00 UTC
    clock.now = (19 * 3600 + 15 * 60 + 30) * kSecond;
    struct {
        const char* name;
        CalendarTime t;
        LongInt minutes;
    } cases[] = {
        {"44.5 minutes ahead", {2026, 8, 29, 20, 0, 0, 0}, 44},
        {"an hour ahead", {2026, 8, 29, 20, 15, 30, 0}, 60},
        {"the same moment at +01:00", {2026, 8, 29, 21, 0, 0, 60}, 44},
        {"the same moment at -05:00", {2026, 8, 29, 15, 0, 0, -300}, 44},
        {"now, at +05:30 on the next day", {2026, 8, 30, 0, 45, 30, 330}, 0},
        {"half a minute ago: 0", {2026, 8, 29, 19, 15, 0, 0}, 0},
        {"a minute and a half ago", {2026, 8, 29, 19, 14, 0, 0}, -1},
        {"a day ahead", {2026, 8, 30, 19, 15, 30, 0}, 1440},
        {"across the year's end", {2027, 1, 1, 0, 0, 0, 0}, 178844},
        {"to 29 February 2028", {2028, 2, 29, 19, 15, 30, 0}, 790560},
        {"to 1 March 2028, a leap day later", {2028, 3, 1, 19, 15, 30, 0}, 792000},
        {"earlier in the year", {2026, 3, 1, 0, 0, 0, 0}, -261795},
        {"beyond 32 bits of minutes", {9999, 12, 31, 23, 59, 59, 0}, INT32_MAX},
    };
    for (auto& c : cases) EXPECT_EQ(MinutesUntil(c.t), c.minutes) << c.name;
}

// The host's clock gives UTC whatever the local zone (here +05:30).
TEST(HostClockTest, MinutesUntilCountFromUniversalTime) {
    setenv("TZ", "IST-5:30", 1);
    tzset();
    ClockSetDevice(nullptr);
    time_t then = time(nullptr) + 30 * 60 + 30;
    tm utc;
    gmtime_r(&then, &utc);
    CalendarTime t = {static_cast<Word>(utc.tm_year + 1900), static_cast<Word>(utc.tm_mon + 1),
                      static_cast<Word>(utc.tm_mday), static_cast<Word>(utc.tm_hour),
                      static_cast<Word>(utc.tm_min), static_cast<Word>(utc.tm_sec), 0};
    EXPECT_EQ(MinutesUntil(t), 30);
    t.zoneMinutes = -330;  // the same digits west of UTC: 5.5 hours later
    EXPECT_EQ(MinutesUntil(t), 30 + 330);
    unsetenv("TZ");
    tzset();
}

// The host's clock, counting how often a wait returned to the caller.
struct CountingHostClock : ClockDevice {
    ClockDevice* host = ClockGetDevice();
    int waits = 0;
    int64_t NowMicros() override { return host->NowMicros(); }
    int64_t UtcMicros() override { return host->UtcMicros(); }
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
