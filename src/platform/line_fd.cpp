// Lines on descriptors the door was given: fd:N (a connected socket, a pty,
// a serial port the parent opened) and stdio (in on 0, out on 1).
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "platform/host_console.h"
#include "platform/line.h"

namespace {
bool IsOpen(int fd) { return fcntl(fd, F_GETFD) >= 0; }
}  // namespace

bool LineOpenFd(int fd, LineFds& fds, char* error, size_t errorSize) {
    if (!IsOpen(fd)) {
        std::snprintf(error, errorSize, "descriptor %d is not open", fd);
        return false;
    }
    // Not for the programs the door runs (the shell must not hold the call).
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    fds.inFd = fds.outFd = fd;
    // A terminal that carries the call is the caller's, even when it is the
    // door's controlling terminal: the sysop's screen leaves it first.
    HostCheckCallerLine(fd);
    fds.isTty = isatty(fd);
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
    HostCheckCallerLine(0);
    HostCheckCallerLine(1);
    fds.isTty = isatty(0);
    if (fds.isTty) LineDeviceSetRaw(0);
    return true;
}
