// A serial device (/dev/ttyS0, /dev/ttyUSB0, or a pty for trying it out):
// raw termios, the UART's divisor and LCR as speed and format, DTR/RTS out
// and CTS/DSR/RI/DCD in where the device has modem lines. The terminal
// services here serve every tty line (a device, fd:N, stdio).
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/host/console.h"
#include "platform/host/crash.h"
#include "platform/host/fds.h"
#include "platform/host/line/end.h"

namespace {
struct Speed {
    long bps;
    speed_t code;
};
const Speed kSpeeds[] = {{50, B50},       {75, B75},       {110, B110},     {134, B134},
                         {150, B150},     {200, B200},     {300, B300},     {600, B600},
                         {1200, B1200},   {1800, B1800},   {2400, B2400},   {4800, B4800},
                         {9600, B9600},   {19200, B19200}, {38400, B38400}, {57600, B57600},
                         {115200, B115200}};

// The fastest standard speed not above bps.
speed_t SpeedCode(long bps) {
    speed_t code = B50;
    for (const Speed& s : kSpeeds)
        if (s.bps <= bps) code = s.code;
    return code;
}

class DeviceEnd : public LineEnd {
public:
    DeviceEnd(int fd, bool modemLines) : fd_(fd), modemLines_(modemLines) {}
    ~DeviceEnd() override { Restore(); }
    int ReadFd() const override { return fd_; }
    int WriteFd() const override { return fd_; }
    ssize_t Read(Byte* buf, size_t n) override { return read(fd_, buf, n); }
    ssize_t Write(const Byte* buf, size_t n) override { return write(fd_, buf, n); }
    void Apply(const UartControl& control) override { LineTtyApply(fd_, control, modemLines_); }
    bool HasModemLines() const override { return modemLines_; }
    bool ProgramsNeedRelay() const override { return !modemLines_; }  // a pty named by path
    Byte ModemLines() override { return LineTtyModemLines(fd_); }
    bool CallerThere() const override { return modemLines_ || LineEnd::CallerThere(); }
    // A program expects a blocking descriptor; the pump keeps it non-blocking.
    void ForProgram(bool program) override { LineBlockForProgram(fd_, program); }
    void Restore() override {
        if (fd_ < 0) return;
        modes.PutBack();
        close(fd_);
        fd_ = -1;
    }
    TtyModes modes;

private:
    int fd_;
    bool modemLines_;
};
}  // namespace

void TtyModes::SetRaw(int ttyFd) {
    termios t;
    if (tcgetattr(ttyFd, &t) != 0) return;
    if (fd < 0) {
        modes = t;
        fd = ttyFd;
        HostCrashNoteModes(fd, modes);  // a crash gives the caller's terminal its modes back too
    }
    cfmakeraw(&t);
    // Modem status is read by the UART, not acted on by the kernel: CLOCAL
    // keeps reads alive across a carrier drop, and no HUPCL because the door
    // leaves DTR up for the BBS when it ends.
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cflag &= ~HUPCL;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    tcsetattr(ttyFd, TCSANOW, &t);
}

void TtyModes::PutBack() {
    if (fd < 0) return;
    // Not TCSADRAIN: a caller who stopped reading would hold the end forever.
    tcsetattr(fd, TCSANOW, &modes);
    HostCrashForgetModes(fd);
    fd = -1;
}

std::unique_ptr<LineEnd> LineOpenDevice(const char* path, char* error, size_t errorSize) {
    // Non-blocking, so the open does not wait for a carrier.
    int fd = HostFdAside(open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (fd < 0) {
        std::snprintf(error, errorSize, "cannot open %s: %s", path, std::strerror(errno));
        return nullptr;
    }
    if (!isatty(fd)) {
        close(fd);
        std::snprintf(error, errorSize, "%s is not a serial device", path);
        return nullptr;
    }
    HostCheckCallerLine(fd);  // a device path may name the sysop's own terminal
    int bits;
    bool modemLines = ioctl(fd, TIOCMGET, &bits) == 0;
    auto end = std::make_unique<DeviceEnd>(fd, modemLines);
    end->modes.SetRaw(fd);
    if (modemLines) {
        termios t;
        if (tcgetattr(fd, &t) == 0) {
            t.c_cflag |= CRTSCTS;  // bytes already handed over still honour CTS
            tcsetattr(fd, TCSANOW, &t);
        }
    }
    return end;
}

void LineTtyApply(int fd, const UartControl& control, bool modemLines) {
    termios t;
    if (tcgetattr(fd, &t) == 0) {
        termios before = t;
        static const tcflag_t kSizes[4] = {CS5, CS6, CS7, CS8};
        t.c_cflag &= ~(CSIZE | CSTOPB | PARENB | PARODD);
        t.c_cflag |= kSizes[control.lcr & uart::LCR_WORD_LENGTH];
        if (control.lcr & uart::LCR_TWO_STOP_BITS) t.c_cflag |= CSTOPB;
        if (control.lcr & uart::LCR_PARITY_ENABLE) {
            t.c_cflag |= PARENB;
            if (!(control.lcr & uart::LCR_EVEN_PARITY)) t.c_cflag |= PARODD;
        }
        // Divisor 0 would be a division by zero on the chip's clock: the line
        // keeps the speed it has.
        if (control.divisor != 0) {
            speed_t code = SpeedCode(115200L / control.divisor);
            cfsetispeed(&t, code);
            cfsetospeed(&t, code);
        }
        if (std::memcmp(&t, &before, sizeof t) != 0) tcsetattr(fd, TCSANOW, &t);
    }
    if (modemLines) {
        int on = 0, off = 0;
        (control.mcr & uart::MCR_DTR ? on : off) |= TIOCM_DTR;
        (control.mcr & uart::MCR_RTS ? on : off) |= TIOCM_RTS;
        if (on) ioctl(fd, TIOCMBIS, &on);
        if (off) ioctl(fd, TIOCMBIC, &off);
    }
}

void LineBlockForProgram(int fd, bool program) {
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, program ? flags & ~O_NONBLOCK : flags | O_NONBLOCK);
}

Byte LineTtyModemLines(int fd) {
    int bits = 0;
    if (ioctl(fd, TIOCMGET, &bits) != 0) return uart::MSR_CTS;
    Byte v = 0;
    if (bits & TIOCM_CTS) v |= uart::MSR_CTS;
    if (bits & TIOCM_DSR) v |= uart::MSR_DSR;
    if (bits & TIOCM_RI) v |= uart::MSR_RI;
    if (bits & TIOCM_CD) v |= uart::MSR_DCD;
    return v;
}
