// The far end of a host line: what a UART's line is connected to on Linux.
// One type per kind (a serial device, a descriptor the door was given or its
// standard streams, a TCP or UNIX socket), all driven by one pump.
#pragma once
#include <sys/types.h>
#include <termios.h>

#include <cstddef>
#include <memory>

#include "platform/pc/types.h"
#include "platform/pc/uart.h"

class LineEnd {
public:
    virtual ~LineEnd() = default;
    // Descriptors to wait on for reading and for writing (often the same).
    virtual int ReadFd() const = 0;
    virtual int WriteFd() const = 0;
    // -1 with EAGAIN when nothing can move now, 0 at the end; called when
    // the descriptor is ready, or at any moment where NeverBlocks.
    virtual ssize_t Read(Byte* buf, size_t n) = 0;
    virtual ssize_t Write(const Byte* buf, size_t n) = 0;
    // False for a blocking descriptor shared with the parent, which is read
    // and written only on the readiness the pump's thread sees itself.
    virtual bool NeverBlocks() const { return true; }
    // The UART's speed, format and DTR/RTS, whenever they change.
    virtual void Apply(const UartControl&) {}
    // DTR dropped: a modem hangs up; a socket closes the call.
    virtual void HangUp() {}
    // True where the far end has modem status lines of its own, which the
    // pump then polls; the rest show CTS, DSR and DCD while the caller is there.
    virtual bool HasModemLines() const { return false; }
    virtual Byte ModemLines() {
        return static_cast<Byte>(uart::MSR_CTS | uart::MSR_DSR | uart::MSR_DCD);
    }
    // False when the caller has already gone before the first read.
    virtual bool CallerThere() const;
    // A program gets (true) or gives back (false) the line's descriptors.
    virtual void ForProgram(bool) {}
    // True where a program must get a relay instead of the descriptors: on a
    // pseudo-terminal, a driver that flushes its terminal as it ends (sz does)
    // would throw away what the caller has not read yet, its last words.
    virtual bool ProgramsNeedRelay() const { return false; }
    // Puts back what opening changed (terminal modes); closes what it opened.
    // Called once, when the line ends or the process does.
    virtual void Restore() {}
};

// The kinds, each in its own file. On failure nullptr with the reason.
// A serial device by path: raw, speed and format from the UART, modem lines.
std::unique_ptr<LineEnd> LineOpenDevice(const char* path, char* error, size_t errorSize);
// fd:N, a descriptor the parent passed (a socket, a pty, a serial port).
std::unique_ptr<LineEnd> LineOpenFd(int fd, char* error, size_t errorSize);
// stdio: in on 0, out on 1.
std::unique_ptr<LineEnd> LineOpenStdio(char* error, size_t errorSize);
// listen:[HOST:]PORT, one TCP caller (loopback unless a host is named).
std::unique_ptr<LineEnd> LineOpenListen(const char* host, int port, char* error, size_t errorSize);
// connect:HOST:PORT and unix:PATH, a server the BBS opened for the door.
std::unique_ptr<LineEnd> LineOpenConnect(const char* host, int port, char* error, size_t errorSize);
std::unique_ptr<LineEnd> LineOpenUnix(const char* path, char* error, size_t errorSize);
// A connected stream socket (in and out may be two descriptors of one, as
// standard input and output); closed at the end when owned.
std::unique_ptr<LineEnd> LineSocket(int in, int out, bool owned);
inline std::unique_ptr<LineEnd> LineSocket(int fd, bool owned) { return LineSocket(fd, fd, owned); }

// Terminal modes of a tty line: raw for the call, the old modes back after.
struct TtyModes {
    int fd = -1;  // -1: nothing saved
    termios modes;
    void SetRaw(int ttyFd);
    void PutBack();
};
// Speed, format and DTR/RTS on a terminal device (modemLines: a real port).
void LineTtyApply(int fd, const UartControl& control, bool modemLines);
Byte LineTtyModemLines(int fd);
// A line's descriptor blocking while a program has it (a program expects
// that), non-blocking again for the line's thread.
void LineBlockForProgram(int fd, bool program);
