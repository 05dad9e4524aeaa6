// Time of day, BIOS ticks and waiting, over one replaceable clock device.
// The host device gives local time at start plus monotonic time since, so no
// change of the system clock or of summer time moves it during a run; it
// waits in ppoll() on the watched descriptors and a wake-up pipe, so an idle
// door uses no CPU and wakes at once when a key or a caller's byte arrives.
#include "platform/machine.h"
#include "platform/clock.h"

#include <fcntl.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "platform/display.h"
#include "platform/host_fds.h"
#include "platform/invariant.h"
#include "platform/line.h"

namespace {
constexpr int64_t kMicrosPerDay = int64_t{86400} * 1000000;

int wakePipe[2] = {-1, -1};
int watched[8];
int watchedCount = 0;
// In a Delay the watched descriptors do not end the wait: a key typed then
// stays readable until the door polls, and would turn the delay into a spin.
bool waitOnWakeOnly = false;

void EnsureWakePipe() {
    if (wakePipe[0] >= 0) return;
    Require(pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) == 0, "the door has its wake-up pipe");
    for (int& end : wakePipe) end = HostFdAside(end);
}

int64_t MonotonicMicros() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

struct HostClock : ClockDevice {
    bool based = false;
    int64_t baseLocal = 0;      // local time at the base, micros since the epoch's local midnight
    int64_t baseMonotonic = 0;  // the monotonic clock at the same moment

    // The base is the first reading of the run, which start-up makes.
    void FixBase() {
        timespec wall;
        clock_gettime(CLOCK_REALTIME, &wall);
        baseMonotonic = MonotonicMicros();
        tm local;
        localtime_r(&wall.tv_sec, &local);
        int64_t secs = static_cast<int64_t>(wall.tv_sec) + local.tm_gmtoff;
        baseLocal = secs * 1000000 + wall.tv_nsec / 1000;
        based = true;
    }

    int64_t NowMicros() override {
        if (!based) FixBase();
        return baseLocal + (MonotonicMicros() - baseMonotonic);
    }

    void Wait(int64_t maxMicros) override {
        EnsureWakePipe();
        pollfd fds[9];
        int n = 0;
        if (wakePipe[0] >= 0) fds[n++] = {wakePipe[0], POLLIN, 0};
        if (!waitOnWakeOnly)
            for (int i = 0; i < watchedCount; ++i) fds[n++] = {watched[i], POLLIN, 0};
        if (maxMicros < 0) maxMicros = 0;
        // Exact to the microsecond, so a wait for a deadline wakes on it and
        // not a rounded millisecond early or late.
        timespec ts = {static_cast<time_t>(maxMicros / 1000000),
                       static_cast<long>(maxMicros % 1000000) * 1000};
        int r = ppoll(fds, static_cast<nfds_t>(n), &ts, nullptr);
        if (r > 0 && wakePipe[0] >= 0 && (fds[0].revents & POLLIN)) {
            char drain[64];
            while (read(wakePipe[0], drain, sizeof drain) > 0) {
            }
        }
    }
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
constexpr int64_t kDefaultIdleMicros = 50000;
}  // namespace

void HostWakeAtSecond(LongInt secondOfDay) { wakeSecond = secondOfDay; }

int64_t HostIdleMicros() {
    if (wakeSecond < 0) return kDefaultIdleMicros;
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
    device->Wait(maxMicros);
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

void HostWatchFd(int fd) {
    for (int i = 0; i < watchedCount; ++i)
        if (watched[i] == fd) return;
    if (watchedCount < 8) watched[watchedCount++] = fd;
}

void HostUnwatchFd(int fd) {
    for (int i = 0; i < watchedCount; ++i)
        if (watched[i] == fd) {
            watched[i] = watched[--watchedCount];
            return;
        }
}

void HostWake() {
    int saved = errno;
    if (wakePipe[1] >= 0) {
        char b = 1;
        ssize_t ignored = write(wakePipe[1], &b, 1);
        (void)ignored;
    }
    errno = saved;
}

void HostInitWake() { EnsureWakePipe(); }

int HostWakeFd() {
    EnsureWakePipe();
    return wakePipe[0];
}

void HostWakeDrain() {
    char drain[64];
    while (wakePipe[0] >= 0 && read(wakePipe[0], drain, sizeof drain) > 0) {
    }
}

namespace {
void DeviceWait(int64_t maxMicros) { device->Wait(maxMicros); }

// The PC's waits (a key, a status register that does not change) sleep here.
const bool installed = [] {
    machineHost.idle = HostIdle;
    machineHost.deviceWait = DeviceWait;
    machineHost.idleMicros = HostIdleMicros;
    machineHost.wake = HostWake;
    return true;
}();
}  // namespace
