// Lines on descriptors the door was given: fd:N (a connected socket, a pty,
// a serial port the parent opened) and stdio (in on 0, out on 1). They stay
// open after the door; a terminal among them gets its modes back.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "platform/host_console.h"
#include "platform/host_fds.h"
#include "platform/line_end.h"

namespace {
bool IsOpen(int fd) { return fcntl(fd, F_GETFD) >= 0; }

bool IsSocket(int fd) {
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

class DescriptorEnd : public LineEnd {
public:
    DescriptorEnd(int in, int out, bool tty, bool modemLines)
        : in_(in), out_(out), tty_(tty), modemLines_(modemLines) {
        if (tty_) modes_.SetRaw(in_);
    }
    ~DescriptorEnd() override { Restore(); }
    int ReadFd() const override { return in_; }
    int WriteFd() const override { return out_; }
    ssize_t Read(Byte* buf, size_t n) override { return read(in_, buf, n); }
    // A descriptor shared with our parent stays blocking; small writes after
    // poll keep the thread from hanging on one.
    ssize_t Write(const Byte* buf, size_t n) override { return write(out_, buf, n > 1024 ? 1024 : n); }
    bool NeverBlocks() const override { return false; }
    void Apply(const UartControl& control) override {
        if (tty_) LineTtyApply(in_, control, modemLines_);
    }
    bool HasModemLines() const override { return modemLines_; }
    Byte ModemLines() override { return LineTtyModemLines(in_); }
    bool ProgramsNeedRelay() const override { return tty_ && !modemLines_; }
    bool CallerThere() const override { return modemLines_ || LineEnd::CallerThere(); }
    void Restore() override { modes_.PutBack(); }

private:
    int in_, out_;
    bool tty_, modemLines_;
    TtyModes modes_;
};

// A descriptor the door had from its start, and not one of its own.
bool Usable(int fd, char* error, size_t errorSize) {
    if (IsOpen(fd) && HostFdWasOpenAtStart(fd)) return true;
    std::snprintf(error, errorSize, "descriptor %d is not open", fd);
    return false;
}
}  // namespace

std::unique_ptr<LineEnd> LineOpenFd(int fd, char* error, size_t errorSize) {
    if (!Usable(fd, error, errorSize)) return nullptr;
    // Not for the programs the door runs (the shell must not hold the call).
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    // A terminal that carries the call is the caller's, even when it is the
    // door's controlling terminal: the sysop's screen leaves it first.
    HostCheckCallerLine(fd);
    if (IsSocket(fd)) return LineSocket(fd, false);
    bool tty = isatty(fd);
    int bits;
    bool modemLines = tty && ioctl(fd, TIOCMGET, &bits) == 0;
    return std::make_unique<DescriptorEnd>(fd, fd, tty, modemLines);
}

std::unique_ptr<LineEnd> LineOpenStdio(char* error, size_t errorSize) {
    if (!IsOpen(0) || !IsOpen(1)) {
        std::snprintf(error, errorSize, "standard input or output is closed");
        return nullptr;
    }
    HostCheckCallerLine(0);
    HostCheckCallerLine(1);
    if (IsSocket(0)) return LineSocket(0, 1, false);
    bool tty = isatty(0);
    return std::make_unique<DescriptorEnd>(0, 1, tty, false);
}
