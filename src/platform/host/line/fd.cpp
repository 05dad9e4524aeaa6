// Lines on descriptors the door was given: fd:N (a connected socket, a pty,
// a serial port the parent opened) and stdio (in on 0, out on 1). They stay
// open after the door; a terminal among them gets its modes back.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/host/console.h"
#include "platform/host/fds.h"
#include "platform/host/tty.h"
#include "platform/host/line/end.h"

namespace {
bool IsOpen(int fd) { return fcntl(fd, F_GETFD) >= 0; }

bool IsSocket(int fd) {
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

// The same file opened anew, non-blocking, for the line's thread alone: the
// descriptor given is shared with the BBS and stays blocking, and a write
// on it to a caller who stopped reading would hold the thread, and with it
// the door's end. -1 where it cannot be opened again (another user's
// terminal, an exclusive one): then the thread keeps to the one given.
int OpenAgain(int fd, int access) {
    char path[48];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    int again = open(path, access | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (again < 0) return -1;
    if (!HostSameFile(again, fd)) {
        close(again);
        return -1;
    }
    return HostFdAside(again);
}

class DescriptorEnd : public LineEnd {
public:
    DescriptorEnd(int in, int out, bool tty, bool modemLines)
        : in_(in), out_(out), tty_(tty), modemLines_(modemLines) {
        if (tty_) modes_.SetRaw(in_);
        if (in_ == out_ || HostSameFile(in_, out_)) {
            ownIn_ = ownOut_ = OpenAgain(in_, O_RDWR);
        } else {
            ownIn_ = OpenAgain(in_, O_RDONLY);
            ownOut_ = OpenAgain(out_, O_WRONLY);
        }
        if (ownIn_ < 0 || ownOut_ < 0) CloseOwn();
    }
    ~DescriptorEnd() override { Restore(); }
    int ReadFd() const override { return Own() ? ownIn_ : in_; }
    int WriteFd() const override { return Own() ? ownOut_ : out_; }
    ssize_t Read(Byte* buf, size_t n) override { return read(ReadFd(), buf, n); }
    // On the descriptor given, which blocks, small writes after poll keep
    // the thread from hanging on one as far as they can.
    ssize_t Write(const Byte* buf, size_t n) override {
        return Own() ? write(ownOut_, buf, n) : write(out_, buf, n > 1024 ? 1024 : n);
    }
    bool NeverBlocks() const override { return Own(); }
    // A program expects a blocking descriptor.
    void ForProgram(bool program) override {
        if (!Own()) return;
        for (int fd : {ownIn_, ownOut_}) LineBlockForProgram(fd, program);
    }
    void Apply(const UartControl& control) override {
        if (tty_) LineTtyApply(in_, control, modemLines_);
    }
    bool HasModemLines() const override { return modemLines_; }
    Byte ModemLines() override { return LineTtyModemLines(in_); }
    bool ProgramsNeedRelay() const override { return tty_ && !modemLines_; }
    bool CallerThere() const override { return modemLines_ || LineEnd::CallerThere(); }
    void Restore() override {
        modes_.PutBack();
        CloseOwn();
    }

private:
    bool Own() const { return ownIn_ >= 0; }
    void CloseOwn() {
        if (ownIn_ >= 0) close(ownIn_);
        if (ownOut_ >= 0 && ownOut_ != ownIn_) close(ownOut_);
        ownIn_ = ownOut_ = -1;
    }

    int in_, out_;
    int ownIn_ = -1, ownOut_ = -1;
    bool tty_, modemLines_;
    TtyModes modes_;
};

// A descriptor the door had from its start, and not one of its own.
bool Usable(int fd, char* error, size_t errorSize) {
    if (IsOpen(fd) && HostFdWasOpenAtStart(fd)) return true;
    std::snprintf(error, errorSize, "descriptor %d is not open", fd);
    return false;
}

// What one descriptor must be to carry a call both ways: a connected stream
// socket, a terminal or another character device. nullptr when it is, else
// what it is instead.
const char* WhyNoCall(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0) return "a descriptor that cannot be examined";
    if (S_ISCHR(st.st_mode)) return nullptr;
    if (S_ISFIFO(st.st_mode)) return "a pipe, which carries bytes one way only";
    if (S_ISREG(st.st_mode)) return "a file";
    if (S_ISDIR(st.st_mode)) return "a directory";
    if (!S_ISSOCK(st.st_mode)) return "neither a socket nor a terminal";
    int type = 0, listening = 0;
    socklen_t len = sizeof type;
    if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) != 0) return "a socket that cannot be examined";
    if (type != SOCK_STREAM) return type == SOCK_DGRAM ? "a datagram (UDP) socket" : "a socket that is not a stream";
    len = sizeof listening;
    if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &len) == 0 && listening)
        return "a listening socket, not a connection";
    sockaddr_storage peer;
    len = sizeof peer;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0 && errno == ENOTCONN) {
        // A connection the caller reset before the door started was one: its
        // error is pending, and the line shows the carrier gone.
        int pending = 0;
        len = sizeof pending;
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &pending, &len) != 0 || pending == 0)
            return "a stream socket that is not connected";
    }
    return nullptr;
}
}  // namespace

std::unique_ptr<LineEnd> LineOpenFd(int fd, char* error, size_t errorSize) {
    if (!Usable(fd, error, errorSize)) return nullptr;
    if (const char* what = WhyNoCall(fd)) {
        std::snprintf(error, errorSize,
                      "descriptor %d is %s; a caller's line is a connected stream socket, a terminal "
                      "or a character device",
                      fd, what);
        return nullptr;
    }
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
