// Time of day, BIOS ticks and the door's idle waits, over one replaceable
// clock device. The host device gives local time at start plus monotonic
// time since, so no change of the system clock or of summer time moves it
// during a run; it waits on the host's events (wait.cpp), so an idle door
// uses no CPU and wakes at once when a key or a caller's byte arrives.
#include "platform/pc/machine.h"
#include "platform/host/clock.h"

#include <time.h>
#include <unistd.h>

#include "platform/host/display.h"
#include "platform/host/wait.h"
#include "platform/pc/invariant.h"
#include "platform/host/line/line.h"

namespace {
constexpr int64_t kMicrosPerDay = int64_t{86400} * 1000000;
// In a Delay the watched descriptors do not end the wait: a key typed then
// stays readable until the door polls, and would turn the delay into a spin.
bool waitOnWakeOnly = false;

struct HostClock : ClockDevice {
    bool based = false;
    int64_t baseLocal = 0;      // local time at the base, micros since the epoch's local midnight
    int64_t baseUtc = 0;        // micros since the epoch, UTC, at the same moment
    int64_t baseMonotonic = 0;  // the monotonic clock at the same moment

    // The base is the first reading of the run, which start-up makes.
    void FixBase() {
        timespec wall;
        clock_gettime(CLOCK_REALTIME, &wall);
        baseMonotonic = HostMonotonicMicros();
        tm local;
        localtime_r(&wall.tv_sec, &local);
        int64_t secs = static_cast<int64_t>(wall.tv_sec) + local.tm_gmtoff;
        baseLocal = secs * 1000000 + wall.tv_nsec / 1000;
        baseUtc = static_cast<int64_t>(wall.tv_sec) * 1000000 + wall.tv_nsec / 1000;
        based = true;
    }

    int64_t NowMicros() override {
        if (!based) FixBase();
        return baseLocal + (HostMonotonicMicros() - baseMonotonic);
    }

    int64_t UtcMicros() override {
        if (!based) FixBase();
        return baseUtc + (HostMonotonicMicros() - baseMonotonic);
    }

    void Wait(int64_t maxMicros) override { HostWaitForEvents(maxMicros, waitOnWakeOnly); }
};

HostClock hostClock;
ClockDevice* device = &hostClock;
}  // namespace

void ClockSetDevice(ClockDevice* d) { device = d ? d : &hostClock; }
ClockDevice* ClockGetDevice() { return device; }

void GetTime(DosTime& t) {
    int64_t now = device->NowMicros() % kMicrosPerDay;
    if (now < 0) now += kMicrosPerDay;
    int64_t secs = now / 1000000;
    t.hour = static_cast<Word>(secs / 3600);
    t.minute = static_cast<Word>(secs / 60 % 60);
    t.second = static_cast<Word>(secs % 60);
    t.hundredths = static_cast<Word>(now / 10000 % 100);
}

namespace {
// Days from 1970-01-01 to the date, in the proleptic Gregorian calendar.
int64_t DaysFromEpoch(int64_t year, int64_t month, int64_t day) {
    year -= month <= 2;
    int64_t era = (year >= 0 ? year : year - 399) / 400;
    int64_t yearOfEra = year - era * 400;
    int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}
}  // namespace

LongInt MinutesUntil(const CalendarTime& t) {
    int64_t seconds = DaysFromEpoch(t.year, t.month, t.day) * 86400 + t.hour * 3600 +
                      t.minute * 60 + t.second - int64_t{t.zoneMinutes} * 60;
    int64_t minutes = (seconds * 1000000 - device->UtcMicros()) / 60000000;
    if (minutes > INT32_MAX) return INT32_MAX;
    if (minutes < INT32_MIN) return INT32_MIN;
    return static_cast<LongInt>(minutes);
}

Word BiosTickCount() {
    int64_t now = device->NowMicros() % kMicrosPerDay;
    if (now < 0) now += kMicrosPerDay;
    // ticks = micros * 1193182 / (65536 * 1e6), without overflow
    __int128 ticks = static_cast<__int128>(now) * 1193182 / (int64_t{65536} * 1000000);
    return static_cast<Word>(static_cast<int64_t>(ticks) & 0xFFFF);
}

namespace {
bool (*readyChecks[4])() = {};
LongInt wakeSecond = -1;
// A loop that names no deadline (the door's loops all name one: the key
// wait its watchdog's, the chat its refresh) acts only on keys, bytes and
// signals, which wake the wait, and perhaps on a status line's minute,
// which only a sysop's screen shows: it wakes once a second while there is
// one, and otherwise sleeps until woken.
constexpr int64_t kScreenIdleMicros = 1000000;
constexpr int64_t kNoScreenIdleMicros = kMicrosPerDay;
}  // namespace

void HostWakeAtSecond(LongInt secondOfDay) { wakeSecond = secondOfDay; }

int64_t HostIdleMicros() {
    if (wakeSecond < 0) return DisplayActive() ? kScreenIdleMicros : kNoScreenIdleMicros;
    int64_t now = device->NowMicros() % kMicrosPerDay;
    if (now < 0) now += kMicrosPerDay;
    int64_t left = (int64_t{wakeSecond} * 1000000 - now) % kMicrosPerDay;
    if (left < 0) left += kMicrosPerDay;
    // Deadlines lie at most a day ahead and mostly a minute; one more than
    // half a day "ahead" is one the clock has just passed.
    return left > kMicrosPerDay / 2 ? 0 : left;
}

void HostAddReadyCheck(bool (*check)()) {
    for (auto& slot : readyChecks) {
        if (slot == check) return;
        if (!slot) {
            slot = check;
            return;
        }
    }
}

void HostIdle(int64_t maxMicros) {
    LineDoorWaits();
    for (auto* check : readyChecks)
        if (check && check()) return;
    // The sysop's screen is drawn here, where the door is about to sleep, so
    // that it never stands between a caller's byte and the door's answer.
    DisplayRefresh();
    int64_t screen = DisplayMicrosToNextChange();
    if (screen >= 0 && screen < maxMicros) maxMicros = screen;
    HostClearWokenByDescriptor();
    device->Wait(maxMicros);
    // A caller's bytes woke the door: it takes them on its own thread now,
    // before anything else it looks at, rather than leave them to the line's.
    if (HostWokenByDescriptor()) LineDoorWaits();
}

void Delay(Word milliseconds) {
    DisplayRefresh();
    LineDoorWaits();
    int64_t end = device->NowMicros() + int64_t{milliseconds} * 1000;
    waitOnWakeOnly = true;
    for (;;) {
        int64_t left = end - device->NowMicros();
        if (left <= 0) break;
        device->Wait(left);
    }
    waitOnWakeOnly = false;
}

namespace {
void DeviceWait(int64_t maxMicros) { device->Wait(maxMicros); }

// The PC's waits (a key, a status register that does not change) sleep here.
const bool installed = [] {
    machineHost.idle = HostIdle;
    machineHost.deviceWait = DeviceWait;
    machineHost.idleMicros = HostIdleMicros;
    machineHost.wake = HostWakeWaiter;
    return true;
}();
}  // namespace
