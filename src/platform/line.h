// Host lines behind the UARTs: a serial device, an inherited descriptor,
// standard input and output, a TCP caller, each optionally with telnet and
// with UTF-8 on the caller's side.
// What stands behind COMn is read from DOOR_COMn (unset: /dev/ttyS(n-1)).
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>

#include "platform/line_telnet.h"
#include "platform/line_utf8.h"
#include "platform/types.h"
#include "platform/uart.h"

struct LineSpec {
    enum class Kind { Device, Fd, Stdio, Listen };
    Kind kind = Kind::Device;
    char path[256] = {};  // Device
    int fd = -1;          // Fd
    char host[256] = {};  // Listen; empty: loopback
    int port = 0;         // Listen
    bool telnet = false;
    bool utf8 = false;    // the caller's terminal speaks UTF-8, not code page 437
    int irq = -1;  // irq=N: the IRQ the card is jumpered to (-1: standard)
};

// Parses "KIND[,telnet][,utf8][,irq=N]". On failure returns false with the reason.
bool LineParseSpec(const char* text, LineSpec& setting, char* error, size_t errorSize);

// Installs the line opener in the PC and the hook that hands the line to a
// program the door runs. Called once at start-up.
void LineInstall();
// Opens the line for COMn as the environment says; nullptr (after saying why
// on the sysop's terminal) when it cannot.
UartLine* LineOpenForCom(int com, Uart& uart);
// Waits (bounded) until every line has written what the door gave it.
void LineFlushAll();

// ---- The kinds of host line (one file each) --------------------------------
// Each opens descriptors and says what it is; the common engine runs them.
struct LineFds {
    int inFd = -1, outFd = -1;
    bool ownsFds = false;    // opened by us: non-blocking, closed at the end
    bool modemLines = false; // a real serial port: DTR/RTS out, CTS/DSR/RI/DCD in
    bool isTty = false;      // termios applies (speed, format, raw)
};
bool LineOpenDevice(const char* path, LineFds& fds, char* error, size_t errorSize);
bool LineOpenFd(int fd, LineFds& fds, char* error, size_t errorSize);
bool LineOpenStdio(LineFds& fds, char* error, size_t errorSize);
bool LineOpenListen(const char* host, int port, LineFds& fds, char* error, size_t errorSize);
// Serial device services used by the engine.
void LineDeviceSetRaw(int fd);
void LineDeviceApply(int fd, const UartControl& control, bool modemLines);
Byte LineDeviceModemLines(int fd);

// ---- The engine: one thread per line ----------------------------------------
class HostLine : public UartLine {
public:
    HostLine(int com, Uart& uart, const LineFds& fds, bool telnet, bool utf8 = false);
    ~HostLine() override;
    void UartChanged() override;

    // Gives the line to a program: waits for the door's output to leave,
    // stops taking bytes for the UART, and returns the descriptors for the
    // program (on a telnet line, one end of a relay through the telnet layer).
    bool HandOver(int& inFd, int& outFd);
    void TakeBack();
    // Waits up to seconds until the door's output has left (or the caller has).
    void Flush(int seconds);
    bool Carrier();
    int Com() const { return com_; }
    // Host write calls and the bytes they carried, for benchmarks.
    long long HostWrites() const { return hostWrites_.load(); }
    long long HostBytesOut() const { return hostBytesOut_.load(); }
    void Stop();

private:
    enum class Mode { Uart, Program, Relay };
    void Run();
    void Wake();
    void ReadHost();
    void WriteHost();
    void FeedUart();
    void TakeFromUart(bool force);
    void RelayFromChild();
    void RelayToChild();
    void ApplyControl();
    void Hangup();
    ssize_t HostRead(Byte* buf, size_t n);
    ssize_t HostWrite(const Byte* buf, size_t n);
    void SetMode(Mode m);
    void FinishRelay();

    int com_;
    Uart& uart_;
    LineFds fds_;
    bool telnet_;
    bool utf8_;
    bool isSocket_ = false;
    int eventFd_ = -1;
    std::thread thread_;

    std::mutex mutex_;
    std::condition_variable cv_;
    Mode requested_ = Mode::Uart;
    Mode mode_ = Mode::Uart;  // as the thread acts on it
    bool stop_ = false;
    bool carrier_ = true;
    bool flushed_ = false;    // nothing of the door's output left to write
    bool requested_flush_ = false;
    int relayFd_ = -1;        // thread's end of the relay
    int childFd_ = -1;        // program's end

    // Thread-owned.
    TelnetCodec codec_;
    Utf8Codec utf8In_;    // the caller's characters; programs get the raw line
    Byte staging_[8192];  // caller's bytes (decoded) waiting for the UART
    size_t stagingPos_ = 0, stagingLen_ = 0;
    Byte out_[32768];     // bytes (encoded) waiting for the host
    size_t outLen_ = 0;
    Byte toChild_[16384]; // relay: caller's bytes (decoded) for the program
    size_t toChildPos_ = 0, toChildLen_ = 0;
    UartControl lastControl_ = {0, 0, 0, 0};
    bool controlKnown_ = false;
    long long coalesceUntil_ = 0, coalesceStart_ = 0;
    size_t coalesceSeen_ = 0;
    Byte modemSeen_ = 0xFF;
    std::atomic<long long> hostWrites_{0}, hostBytesOut_{0};
};
