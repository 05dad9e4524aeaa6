// Time of day, BIOS ticks and waiting, over one replaceable clock device.
// The host device reads local wall time and waits in poll() on the watched
// descriptors and a wake-up pipe, so an idle door uses no CPU and wakes at
// once when a key or a caller's byte arrives.
#include "platform/clock.h"

#include <fcntl.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "platform/display.h"
#include "platform/host_fds.h"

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
    if (pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) HostInvariantFailed("no wake-up pipe");
    for (int& end : wakePipe) end = HostFdAside(end);
}

struct HostClock : ClockDevice {
    time_t offsetFor = -1;
    long gmtOffset = 0;

    int64_t NowMicros() override {
        timespec ts;
        clock_gettime(CLOCK_REALTIME, &ts);
        // The local offset changes at most with daylight saving; look it up
        // once a second rather than on every poll.
        if (ts.tv_sec != offsetFor) {
            tm local;
            localtime_r(&ts.tv_sec, &local);
            gmtOffset = local.tm_gmtoff;
            offsetFor = ts.tv_sec;
        }
        int64_t secs = static_cast<int64_t>(ts.tv_sec) + gmtOffset;
        return secs * 1000000 + ts.tv_nsec / 1000;
    }

    void Wait(int64_t maxMicros) override {
        EnsureWakePipe();
        pollfd fds[9];
        int n = 0;
        if (wakePipe[0] >= 0) fds[n++] = {wakePipe[0], POLLIN, 0};
        if (!waitOnWakeOnly)
            for (int i = 0; i < watchedCount; ++i) fds[n++] = {watched[i], POLLIN, 0};
        int ms = static_cast<int>((maxMicros + 999) / 1000);
        if (ms < 0) ms = 0;
        int r = poll(fds, n, ms);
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
    for (auto* check : readyChecks)
        if (check && check()) return;
    device->Wait(maxMicros);
}

void Delay(Word milliseconds) {
    DisplayRefresh();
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
