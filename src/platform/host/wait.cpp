// The host's events behind every wait: ppoll() on the watched descriptors
// and a wake-up pipe.
#include "platform/host/wait.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/host/fds.h"
#include "platform/pc/invariant.h"

namespace {
int wakePipe[2] = {-1, -1};
int watched[8];
int watchedCount = 0;
// The watched descriptors the last wait found hung up or broken: a terminal
// that went away stays "readable" for ever, and its owner must stop watching.
int hungUp[8];
int hungUpCount = 0;
bool wokenByDescriptor = false;
bool readySeen[8];  // by watched[] slot, until taken

thread_local bool tlWaiter = false;
thread_local bool tlWokenBySelf = false;

// Away from its waits this long, the door has left the caller's bytes to
// the lines again: a little more than a reply takes, a moment to a caller.
constexpr int64_t kAwayMicros = 2000;
std::atomic<int> awayUsers{0};
std::atomic<bool> doorInWait{false};
std::atomic<int64_t> doorLeftAt{0};  // 0: never waited, and so away
std::atomic<int> awayFd{-1};
bool awayArmed = false;  // the waiting thread's

void ArmAway(int64_t micros) {
    itimerspec when = {};
    when.it_value.tv_sec = static_cast<time_t>(micros / 1000000);
    when.it_value.tv_nsec = static_cast<long>(micros % 1000000) * 1000;
    if (micros <= 0) when.it_value.tv_nsec = 1;  // zero would disarm it
    timerfd_settime(awayFd, 0, &when, nullptr);
    awayArmed = true;
}

void DisarmAway() {
    if (!awayArmed) return;
    itimerspec never = {};
    timerfd_settime(awayFd, 0, &never, nullptr);
    awayArmed = false;
}

void EnsureWakePipe() {
    if (wakePipe[0] >= 0) return;
    Require(pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) == 0, "the door has its wake-up pipe");
    for (int& end : wakePipe) end = HostFdAside(end);
}
}  // namespace

void HostWaitForEvents(int64_t maxMicros, bool wakeOnly) {
    EnsureWakePipe();
    tlWaiter = true;
    if (tlWokenBySelf) {
        tlWokenBySelf = false;
        maxMicros = 0;
    }
    // A line that leaves its caller's bytes to this wait learns when the
    // door is away from it: at once for a wait that watches nothing, some
    // time after the wait for one that ends and is not followed by another.
    // A look that does not sleep (woken already, or no time left) changes
    // nothing of that: the door has not come back to wait.
    bool away = awayUsers.load(std::memory_order_acquire) > 0 && awayFd >= 0 && maxMicros > 0;
    if (away && wakeOnly) {
        doorInWait.store(false);
        doorLeftAt.store(HostMonotonicMicros() - kAwayMicros);
        ArmAway(0);
    } else if (away) {
        doorInWait.store(true);
        DisarmAway();
    }
    pollfd fds[9];
    int n = 0;
    if (wakePipe[0] >= 0) fds[n++] = {wakePipe[0], POLLIN, 0};
    if (!wakeOnly)
        for (int i = 0; i < watchedCount; ++i) fds[n++] = {watched[i], POLLIN, 0};
    if (maxMicros < 0) maxMicros = 0;
    // Exact to the microsecond, so a wait for a deadline wakes on it and
    // not a rounded millisecond early or late.
    timespec ts = {static_cast<time_t>(maxMicros / 1000000),
                   static_cast<long>(maxMicros % 1000000) * 1000};
    int r = ppoll(fds, static_cast<nfds_t>(n), &ts, nullptr);
    if (away && !wakeOnly) {
        doorLeftAt.store(HostMonotonicMicros());
        doorInWait.store(false);
        ArmAway(kAwayMicros);
    }
    hungUpCount = 0;
    wokenByDescriptor = false;
    const int first = wakePipe[0] >= 0 ? 1 : 0;
    for (int i = first; r > 0 && i < n; ++i) {
        if (fds[i].revents & (POLLHUP | POLLERR | POLLNVAL)) hungUp[hungUpCount++] = fds[i].fd;
        if (fds[i].revents) {
            wokenByDescriptor = true;
            readySeen[i - first] = true;
        }
    }
    if (r > 0 && wakePipe[0] >= 0 && (fds[0].revents & POLLIN)) {
        char drain[64];
        while (read(wakePipe[0], drain, sizeof drain) > 0) {
        }
    }
}

bool HostWokenByDescriptor() { return wokenByDescriptor; }
void HostClearWokenByDescriptor() { wokenByDescriptor = false; }

void HostWatchFd(int fd) {
    for (int i = 0; i < watchedCount; ++i)
        if (watched[i] == fd) return;
    if (watchedCount >= 8) return;
    readySeen[watchedCount] = true;  // nothing is known of it yet
    watched[watchedCount++] = fd;
}

void HostUnwatchFd(int fd) {
    for (int i = 0; i < watchedCount; ++i)
        if (watched[i] == fd) {
            --watchedCount;
            watched[i] = watched[watchedCount];
            readySeen[i] = readySeen[watchedCount];
            return;
        }
}

bool HostTakeFdReady(int fd) {
    for (int i = 0; i < watchedCount; ++i)
        if (watched[i] == fd) {
            bool seen = readySeen[i];
            readySeen[i] = false;
            return seen;
        }
    return true;  // not watched: nothing is known of it
}

bool HostFdHungUp(int fd) {
    for (int i = 0; i < hungUpCount; ++i)
        if (hungUp[i] == fd) return true;
    return false;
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

bool HostOnWaitingThread() { return tlWaiter; }

void HostWakeWaiter() {
    if (tlWaiter)
        tlWokenBySelf = true;
    else
        HostWake();
}

bool HostDoorAwayUse(bool use) {
    if (use && awayFd.load() < 0) {
        awayFd.store(HostFdAside(timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC)));
        if (awayFd.load() < 0) return false;  // no timer: the lines keep reading themselves
    }
    awayUsers.fetch_add(use ? 1 : -1, std::memory_order_acq_rel);
    return true;
}

bool HostDoorAway() {
    if (awayFd.load() < 0) return true;
    if (doorInWait.load()) return false;
    return HostMonotonicMicros() - doorLeftAt.load() >= kAwayMicros;
}

int HostDoorAwayFd() { return awayFd; }

int HostWakeFd() {
    EnsureWakePipe();
    return wakePipe[0];
}

void HostWakeDrain() {
    char drain[64];
    while (wakePipe[0] >= 0 && read(wakePipe[0], drain, sizeof drain) > 0) {
    }
}

int64_t HostMonotonicMicros() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}
