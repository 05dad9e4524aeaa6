// The host's events behind every wait: ppoll() on the watched descriptors
// and a wake-up pipe.
#include "platform/host/wait.h"

#include <fcntl.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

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

void EnsureWakePipe() {
    if (wakePipe[0] >= 0) return;
    Require(pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) == 0, "the door has its wake-up pipe");
    for (int& end : wakePipe) end = HostFdAside(end);
}
}  // namespace

void HostWaitForEvents(int64_t maxMicros, bool wakeOnly) {
    EnsureWakePipe();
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
    hungUpCount = 0;
    wokenByDescriptor = false;
    for (int i = wakePipe[0] >= 0 ? 1 : 0; r > 0 && i < n; ++i) {
        if (fds[i].revents & (POLLHUP | POLLERR | POLLNVAL)) hungUp[hungUpCount++] = fds[i].fd;
        if (fds[i].revents) wokenByDescriptor = true;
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
    if (watchedCount < 8) watched[watchedCount++] = fd;
}

void HostUnwatchFd(int fd) {
    for (int i = 0; i < watchedCount; ++i)
        if (watched[i] == fd) {
            watched[i] = watched[--watchedCount];
            return;
        }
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
