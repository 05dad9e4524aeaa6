// Lines on descriptors the door was given: fd:N (a connected socket, a pty,
// a serial port the parent opened) and stdio (in on 0, out on 1).
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "platform/line.h"

namespace {
bool IsOpen(int fd) { return fcntl(fd, F_GETFD) >= 0; }

// True when fd is the terminal the sysop sits at (which the display owns).
bool IsControllingTerminal(int fd) {
    int tty = open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (tty < 0) return false;
    struct stat a, b;
    bool same = fstat(tty, &a) == 0 && fstat(fd, &b) == 0 && a.st_rdev == b.st_rdev;
    close(tty);
    return same;
}
}  // namespace

bool LineOpenFd(int fd, LineFds& fds, char* error, size_t errorSize) {
    if (!IsOpen(fd)) {
        std::snprintf(error, errorSize, "descriptor %d is not open", fd);
        return false;
    }
    // Not for the programs the door runs (the shell must not hold the call).
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    fds.inFd = fds.outFd = fd;
    fds.isTty = isatty(fd) && !IsControllingTerminal(fd);
    if (fds.isTty) {
        LineDeviceSetRaw(fd);
        int bits;
        fds.modemLines = ioctl(fd, TIOCMGET, &bits) == 0;
    }
    return true;
}

bool LineOpenStdio(LineFds& fds, char* error, size_t errorSize) {
    if (!IsOpen(0) || !IsOpen(1)) {
        std::snprintf(error, errorSize, "standard input or output is closed");
        return false;
    }
    fds.inFd = 0;
    fds.outFd = 1;
    fds.isTty = isatty(0) && !IsControllingTerminal(0);
    if (fds.isTty) LineDeviceSetRaw(0);
    return true;
}
