// Preloaded into the real door by tests that hold its clock (see
// support/held_clock.h): clock_gettime answers the wall and monotonic clocks
// from the page QMG_HELD_CLOCK names, and passes every other clock on. The
// door's own thread sleeps in ppoll at most a few milliseconds at a time, so
// that it sees soon when the test has moved its clock (a wait on a clock
// must take an early return anyway: a signal gives one).
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>

#include "support/held_clock.h"

namespace {
using ClockGettime = int (*)(clockid_t, timespec*);
using Ppoll = int (*)(pollfd*, nfds_t, const timespec*, const sigset_t*);
ClockGettime next = nullptr;
Ppoll nextPpoll = nullptr;
HeldClockPage* page = nullptr;
constexpr long kLongestSleepNanos = 5000000;

bool OnTheDoorsThread() { return syscall(SYS_gettid) == getpid(); }

// Also run from the first reading, which may come before constructors.
void Attach() {
    if (next) return;
    next = reinterpret_cast<ClockGettime>(dlsym(RTLD_NEXT, "clock_gettime"));
    nextPpoll = reinterpret_cast<Ppoll>(dlsym(RTLD_NEXT, "ppoll"));
    const char* path = std::getenv("QMG_HELD_CLOCK");
    if (!path || !*path) return;
    int fd = open(path, O_RDWR | O_CLOEXEC);
    if (fd < 0) return;
    void* p = mmap(nullptr, sizeof(HeldClockPage), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (p != MAP_FAILED) page = static_cast<HeldClockPage*>(p);
}
__attribute__((constructor)) void AttachAtLoad() { Attach(); }

int Answer(int64_t nanos, timespec* ts) {
    ts->tv_sec = static_cast<time_t>(nanos / 1000000000);
    ts->tv_nsec = static_cast<long>(nanos % 1000000000);
    return 0;
}
}  // namespace

extern "C" int clock_gettime(clockid_t id, timespec* ts) {
    Attach();
    if (page) {
        switch (id) {
            case CLOCK_REALTIME:
            case CLOCK_REALTIME_COARSE:
                return Answer(page->wallNanos, ts);
            case CLOCK_MONOTONIC:
            case CLOCK_MONOTONIC_COARSE:
            case CLOCK_MONOTONIC_RAW:
            case CLOCK_BOOTTIME:
                if (OnTheDoorsThread()) ++page->mainThreadReads;
                return Answer(page->monotonicNanos, ts);
            default:
                break;
        }
    }
    return next ? next(id, ts) : -1;
}

extern "C" int ppoll(pollfd* fds, nfds_t n, const timespec* timeout, const sigset_t* mask) {
    Attach();
    timespec shorter;
    if (page && timeout && OnTheDoorsThread() &&
        (timeout->tv_sec > 0 || timeout->tv_nsec > kLongestSleepNanos)) {
        shorter = {0, kLongestSleepNanos};
        timeout = &shorter;
    }
    return nextPpoll(fds, n, timeout, mask);
}
