/*
 * A fixed table of saved terminal modes, looked up by descriptor, which a signal handler can walk
 * without locks or allocation.
 */
#include "platform/host/crash.h"

#include <atomic>
#include <csignal>

namespace {
struct Noted {
    volatile std::sig_atomic_t used = 0;
    int fd = -1;
    termios modes;
};
Noted noted[8];
}  // namespace

void HostCrashNoteModes(int fd, const termios& modes) {
    // Noting fd again replaces its modes, so one descriptor never fills two slots.
    HostCrashForgetModes(fd);
    for (Noted& n : noted) {
        if (n.used) continue;
        n.fd = fd;
        n.modes = modes;
        std::atomic_signal_fence(std::memory_order_release);  // filled in before a handler may see it
        n.used = 1;
        return;
    }
}

void HostCrashForgetModes(int fd) {
    for (Noted& n : noted)
        if (n.used && n.fd == fd) n.used = 0;
}

void HostCrashRestoreModes() {
    for (Noted& n : noted)
        if (n.used) tcsetattr(n.fd, TCSANOW, &n.modes);
}
