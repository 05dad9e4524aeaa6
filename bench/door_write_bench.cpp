// Text through DoorWrite to the local screen (headless display), beside a
// memcpy of the same bytes and the same bytes written straight to the
// console; DoorWrite to a caller on a socket line, beside the same bytes
// written raw to a socket; then the heap allocations made in every thread
// by a whole dialogue after start-up (expected: none): a local logon, and a
// caller on a socket line and on a pty line (the line's thread, the driver's
// run and, on the pty, its relay). Prints figures, asserts nothing.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "door/download.h"
#include "framework/reset.h"
#include "session/session.h"
#include "framework/startup.h"
#include "platform/host/clock.h"
#include "platform/host/display.h"
#include "platform/dos/dos.h"
#include "platform/pc/keyboard.h"
#include "platform/host/line/line.h"
#include "platform/pc/pc.h"
#include "platform/pc/video.h"
#include "serial/com.h"
#include "terminal/output.h"

// ---- allocation counting -------------------------------------------------
namespace {
// Every thread allocates through these: the line's thread and the relay too.
std::atomic<bool> counting{false};
std::atomic<long> newCalls{0}, mallocCalls{0};
}  // namespace

extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);
extern "C" void __libc_free(void*);
extern "C" void* malloc(size_t n) {
    if (counting.load(std::memory_order_relaxed)) ++mallocCalls;
    return __libc_malloc(n);
}
extern "C" void* calloc(size_t a, size_t b) {
    if (counting.load(std::memory_order_relaxed)) ++mallocCalls;
    return __libc_calloc(a, b);
}
extern "C" void* realloc(void* p, size_t n) {
    if (counting.load(std::memory_order_relaxed)) ++mallocCalls;
    return __libc_realloc(p, n);
}

void* operator new(size_t n) {
    if (counting.load(std::memory_order_relaxed)) ++newCalls;
    if (void* p = __libc_malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](size_t n) { return operator new(n); }
void operator delete(void* p) noexcept { __libc_free(p); }
void operator delete[](void* p) noexcept { __libc_free(p); }
void operator delete(void* p, size_t) noexcept { __libc_free(p); }
void operator delete[](void* p, size_t) noexcept { __libc_free(p); }

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

// Door-like text: words, line ends and now and then a colour change.
std::vector<PString> MakeText() {
    std::vector<PString> lines;
    const char* colours[] = {"\033[0;1;33;44m", "\033[0;37;40m", "\033[0;1;32;40m"};
    for (int i = 0; i < 64; ++i) {
        std::string s = colours[i % 3];
        while (s.size() < 70) s += "The quick brown fox jumps over the lazy dog ";
        s.resize(70);
        s += "\r\n";
        PString p;
        PStrSetN(p, s.data(), s.size());
        lines.push_back(p);
    }
    return lines;
}

void ThroughputBench() {
    std::vector<PString> lines = MakeText();
    size_t perRound = 0;
    for (const PString& p : lines) perRound += p.length;
    const int rounds = 3000;
    const double megabytes = double(perRound) * rounds / 1e6;

    ConsoleReset();
    ConsoleWindow(1, 1, 80, 23);
    auto t0 = Clock::now();
    for (int r = 0; r < rounds; ++r)
        for (const PString& p : lines) DoorWrite(p);
    auto t1 = Clock::now();
    double door = megabytes / Seconds(t0, t1);

    ConsoleReset();
    ConsoleWindow(1, 1, 80, 23);
    t0 = Clock::now();
    for (int r = 0; r < rounds; ++r)
        for (const PString& p : lines)
            for (int i = 0; i < p.length; ++i) ConsoleWrite(static_cast<Byte>(p[i]));
    t1 = Clock::now();
    double console = megabytes / Seconds(t0, t1);

    static char sink[4096];
    t0 = Clock::now();
    for (int r = 0; r < rounds; ++r)
        for (const PString& p : lines) {
            std::memcpy(sink + (r & 7) * 256, p.chars, p.length);
            asm volatile("" : : "r"(sink) : "memory");
        }
    t1 = Clock::now();
    double copy = megabytes / Seconds(t0, t1);

    std::printf("DoorWrite to the local screen (headless): %8.1f MB/s  (%.1f MB)\n", door,
                megabytes);
    std::printf("raw ConsoleWrite of the same bytes:       %8.1f MB/s  DoorWrite/console = %.2f\n",
                console, door / console);
    std::printf("memcpy of the same bytes:                 %8.1f MB/s  DoorWrite/memcpy  = %.4f\n",
                copy, door / copy);
    // With the sysop's terminal open, the display redraws lazily while the
    // text runs; run the bench in a terminal (tmux, xterm) to see this line.
    if (!DisplayInit()) {
        std::printf("display redraw: no terminal here; run in a terminal to measure it\n");
        return;
    }
    ConsoleReset();
    ConsoleWindow(1, 1, 80, 23);
    t0 = Clock::now();
    for (int r = 0; r < rounds; ++r)
        for (const PString& p : lines) DoorWrite(p);
    DisplayRefresh();
    t1 = Clock::now();
    double shown = megabytes / Seconds(t0, t1);
    DisplayShutdown();
    std::printf("DoorWrite with the terminal drawn:        %8.1f MB/s  shown/headless   = %.2f\n",
                shown, shown / door);
}

double ThreadCpuSeconds() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

long long Drain(int fd, long long want) {
    long long got = 0;
    static char buf[1 << 16];
    while (got < want) {
        ssize_t r = read(fd, buf, sizeof buf);
        if (r <= 0) break;
        got += r;
    }
    return got;
}

// Sustained DoorWrite to a caller on a socket line (COM2 on a socket pair,
// the reader draining as fast as it can), beside the same bytes written raw
// to a socket pair in 64 KB writes and in one write per DoorWrite's text.
void SocketBench(int rounds) {
    std::vector<PString> lines = MakeText();
    size_t perRound = 0;
    for (const PString& p : lines) perRound += p.length;
    const long long total = static_cast<long long>(perRound) * rounds;

    double doorCpu = 1e9;  // the door's own thread, best run
    auto doorRun = [&] {
        int sv[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return 0.0;
        HostLine* line = new HostLine(2, PcUart(2), LineSocket(sv[0], true));
        PcAttachLine(2, line);
        DoorSession.comPort = 2;
        DoorSession.baudRate = 38400;
        ComOpen(2, 0, true, true);
        ComSetParams(38400, 8, 0, 1);
        ConsoleReset();
        ConsoleWindow(1, 1, 80, 23);
        long long got = 0;
        std::thread reader([&] { got = Drain(sv[1], total); });
        auto t0 = Clock::now();
        double cpu0 = ThreadCpuSeconds();
        for (int r = 0; r < rounds; ++r)
            for (const PString& p : lines) DoorWrite(p);
        doorCpu = std::min(doorCpu, ThreadCpuSeconds() - cpu0);
        reader.join();
        double rate = double(got) / 1e6 / Seconds(t0, Clock::now());
        ComClose();
        PcAttachLine(2, nullptr);
        delete line;
        close(sv[1]);
        DoorSession.baudRate = 0;
        return rate;
    };

    auto raw = [&](bool perLine) {
        int sv[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return 0.0;
        std::string all;
        for (const PString& p : lines) all.append(p.chars, p.length);
        long long got = 0;
        std::thread reader([&] { got = Drain(sv[1], total); });
        auto t0 = Clock::now();
        auto writeAll = [&](const char* data, size_t n) {
            while (n > 0) {
                ssize_t w = write(sv[0], data, n);
                if (w <= 0) return;
                data += w;
                n -= static_cast<size_t>(w);
            }
        };
        if (perLine) {
            for (int r = 0; r < rounds; ++r)
                for (const PString& p : lines) writeAll(p.chars, p.length);
        } else {
            std::string block;
            while (block.size() < (1u << 16)) block += all;
            long long left = total;
            while (left > 0) {
                size_t n = static_cast<size_t>(std::min<long long>(left, static_cast<long long>(block.size())));
                writeAll(block.data(), n);
                left -= static_cast<long long>(n);
            }
        }
        reader.join();
        double rate = double(got) / 1e6 / Seconds(t0, Clock::now());
        close(sv[0]);
        close(sv[1]);
        return rate;
    };
    // Best of five, taken in turns, so that a busy moment of a shared
    // machine lands on neither side alone.
    double doorBest = 0, rawBlock = 0, rawLine = 0;
    for (int run = 0; run < 5; ++run) {
        doorBest = std::max(doorBest, doorRun());
        rawBlock = std::max(rawBlock, raw(false));
        rawLine = std::max(rawLine, raw(true));
    }
    double door = doorBest;
    std::printf("DoorWrite to a socket caller:             %8.1f MB/s  (%.1f MB, best of 5)\n",
                door, double(total) / 1e6);
    std::printf("  per CPU second of the door's thread:    %8.1f MB     (%.1f ns a byte)\n",
                double(total) / 1e6 / doorCpu, doorCpu * 1e9 / double(total));
    std::printf("raw socket write, 64 KB at a time:        %8.1f MB/s  DoorWrite/raw     = %.4f\n",
                rawBlock, door / rawBlock);
    std::printf("raw socket write, one per DoorWrite text: %8.1f MB/s  DoorWrite/raw     = %.4f\n",
                rawLine, door / rawLine);
}

// Screens painted with DoorWrite, the door waiting for the caller after
// each (as for a key), against a raw writer that writes each screen in one
// call: host write calls per KB of screen.
void PaintedScreenBench() {
    std::vector<PString> lines = MakeText();
    std::vector<PString> screen(lines.begin(), lines.begin() + 23);
    long long perScreen = 0;
    for (const PString& p : screen) perScreen += p.length;
    const int screens = 300;
    const long long total = perScreen * screens;

    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return;
    HostLine* line = new HostLine(2, PcUart(2), LineSocket(sv[0], true));
    PcAttachLine(2, line);
    DoorSession.comPort = 2;
    DoorSession.baudRate = 38400;
    ComOpen(2, 0, true, true);
    ComSetParams(38400, 8, 0, 1);
    ConsoleReset();
    ConsoleWindow(1, 1, 80, 23);
    std::atomic<long long> got{0};
    std::thread reader([&] {
        static char buf[1 << 16];
        while (got < total) {
            ssize_t r = read(sv[1], buf, sizeof buf);
            if (r <= 0) break;
            got += r;
        }
    });
    long long writes0 = line->HostWrites();
    for (int s = 0; s < screens; ++s) {
        for (const PString& p : screen) DoorWrite(p);
        // The caller reads the screen; the door waits as it does for a key.
        while (got < perScreen * (s + 1)) HostIdle(1000);
    }
    reader.join();
    double doorWritesPerKb = double(line->HostWrites() - writes0) * 1024.0 / double(total);
    ComClose();
    PcAttachLine(2, nullptr);
    delete line;
    close(sv[0]);
    close(sv[1]);
    DoorSession.baudRate = 0;
    double rawWritesPerKb = 1024.0 / double(perScreen);  // one write per screen
    std::printf("painted screens (%lld bytes, the door waiting after each) x %d to a socket caller:\n",
                perScreen, screens);
    std::printf("  door: %.3f host writes per KB; raw writer, one write a screen: %.3f; "
                "door/raw = %.2f (goal <= 1.1)\n",
                doorWritesPerKb, rawWritesPerKb, doorWritesPerKb / rawWritesPerKb);
}

// The caller's side of a counted dialogue: answers "y" at the question and
// "z" at the menu, then reads until the line ends. Static buffers only, so
// that it allocates nothing itself.
std::atomic<long> callerGot{0};
std::atomic<bool> callerChose{false};
void AnswerAsCaller(int fd) {
    static char seen[1 << 16];
    size_t len = 0;
    bool answered = false, chose = false;
    for (;;) {
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 10000) <= 0) return;
        char buf[4096];
        ssize_t r = read(fd, buf, sizeof buf);
        if (r <= 0) return;
        callerGot += r;
        if (len + static_cast<size_t>(r) > sizeof seen) len = 0;
        std::memcpy(seen + len, buf, static_cast<size_t>(r));
        len += static_cast<size_t>(r);
        if (!answered && memmem(seen, len, "(Y/n): ", 7)) {
            answered = write(fd, "y", 1) == 1;
            len = 0;
        } else if (answered && !chose && memmem(seen, len, "Protocol: ", 10)) {
            chose = write(fd, "z", 1) == 1;
            callerChose = chose;
            len = 0;
        }
    }
}

struct Ending {
    int code;
};
struct ThrowingEnd : ProgramTerminator {
    [[noreturn]] void Terminate(int code) override { throw Ending{code}; }
} throwingEnd;

enum class Caller { Local, Socket, Pty };

// The line under COM2 for a caller of that kind, and the caller's end of it;
// nullptr for a local logon or when it cannot be made.
HostLine* OpenCallerLine(Caller kind, int& callerFd) {
    callerFd = -1;
    if (kind == Caller::Socket) {
        int sv[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return nullptr;
        callerFd = sv[1];
        return new HostLine(2, PcUart(2), LineSocket(sv[0], true));
    }
    if (kind != Caller::Pty) return nullptr;
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return nullptr;
    char error[256] = "";
    std::unique_ptr<LineEnd> end = LineOpenDevice(ptsname(master), error, sizeof error);
    if (!end) {
        std::printf("pty line: %s\n", error);
        close(master);
        return nullptr;
    }
    termios t;
    tcgetattr(master, &t);
    cfmakeraw(&t);
    tcsetattr(master, TCSANOW, &t);
    callerFd = master;
    return new HostLine(2, PcUart(2), std::move(end));
}

// One whole dialogue with the counters on from the end of start-up to the
// door's last clear; returns the driver's exit status.
int CountedDialogue(Caller kind) {
    DoorReset();
    char dir[] = "/tmp/qmg-bench-XXXXXX";
    char old[4096];
    if (!mkdtemp(dir) || !getcwd(old, sizeof old)) return -1;
    std::string d = dir;
    std::ofstream(d + "/door.cfg")
        << "TRIBBS\r\n.\r\n\r\n\r\n0\r\nC:\\FILES\\DEMO.ZIP\r\nDownload it\r\nProtocol\r\n";
    std::string tribbs = "1\r\nAda\r\npw\r\n10\r\nN\r\nY\r\n60\r\n\r\n\r\n\r\n1\r\n";
    tribbs += kind == Caller::Local ? "0\r\n0\r\n" : "2\r\n38400\r\n";
    std::ofstream(d + "/TRIBBS.SYS") << tribbs << "\r\nabc\r\n";
    std::ofstream(d + "/TTPROT.EXE") << "#!/bin/sh\nexit 0\n";
    chmod((d + "/TTPROT.EXE").c_str(), 0755);
    if (chdir(dir) != 0) return -1;

    // Opened before start-up, as the platform opens a line when the door
    // first uses the port.
    int callerFd = -1;
    HostLine* line = OpenCallerLine(kind, callerFd);
    if (kind != Caller::Local && !line) {
        if (chdir(old) != 0) std::perror("chdir");
        return -1;
    }
    if (line) PcAttachLine(2, line);
    std::thread caller;
    callerGot = 0;
    callerChose = false;
    if (callerFd >= 0) caller = std::thread(AnswerAsCaller, callerFd);

    const char* argv[] = {"quillmarrowgate", "door.cfg", "/L"};
    DosSetCommandLine(kind == Caller::Local ? 3 : 2, argv);
    DosSetTerminator(&throwingEnd);
    ConsoleReset();
    KeyboardClear();
    if (kind == Caller::Local)
        for (char c : std::string("Ada\ryz")) KeyboardPushChar(static_cast<Byte>(c));

    DoorStartup();
    PStrSet(DoorSession.programTitle, "Quillmarrowgate v1.0");
    newCalls = 0;
    mallocCalls = 0;
    counting = true;
    DownloadDoor();
    DoorClearScreen();
    counting = false;
    int status = DosLastProgramStatus();
    try {
        EndProgram(0);
    } catch (const Ending&) {
    }
    DosSetTerminator(nullptr);
    if (line) {
        line->Stop();
        PcAttachLine(2, nullptr);
        delete line;
        shutdown(callerFd, SHUT_RDWR);
        close(callerFd);
    }
    if (caller.joinable()) caller.join();
    if (chdir(old) != 0) return status;
    std::system(("rm -rf " + d).c_str());
    return status;
}

void AllocationBench() {
    // The counters themselves, on one known allocation in this thread and
    // one in another.
    std::atomic<int> step{0};
    std::string* other = nullptr;
    std::thread helper([&] {
        while (step.load() == 0) std::this_thread::yield();
        other = new std::string(100, 'y');
        step = 2;
    });
    counting = true;
    std::string* probe = new std::string(100, 'x');
    long here = newCalls.load();
    step = 1;
    while (step.load() != 2) std::this_thread::yield();
    counting = false;
    helper.join();
    std::printf("counter check: one new std::string(100) counted %ld allocations here, %ld on "
                "another thread\n", here, newCalls.load() - here);
    delete probe;
    delete other;
    LineInstall();
    const struct {
        Caller kind;
        const char* name;
    } runs[] = {{Caller::Local, "a local logon"},
                {Caller::Socket, "a caller on a socket line"},
                {Caller::Pty, "a caller on a pty line (driver through the relay)"}};
    std::printf("heap allocations in every thread from the end of start-up to the door's last clear:\n");
    for (const auto& run : runs) {
        int status = CountedDialogue(run.kind);
        std::printf("  %-52s operator new %ld, malloc/calloc/realloc %ld (driver exit status %d)\n",
                    run.name, newCalls.load(), mallocCalls.load(), status);
        if (run.kind != Caller::Local)
            std::printf("  %-52s the caller read %ld bytes and %s\n", "", callerGot.load(),
                        callerChose ? "chose Zmodem" : "never saw the menu");
    }
}

}  // namespace

// With the argument "socket", only the socket caller's figures; a second
// argument sets the rounds of text written to it (2000 by default; fewer
// for a run under valgrind, whose instruction counts do not depend on the
// machine's load).
int main(int argc, char** argv) {
    bool socketOnly = argc > 1 && std::strcmp(argv[1], "socket") == 0;
    int rounds = socketOnly && argc > 2 ? std::max(1, std::atoi(argv[2])) : 2000;
    signal(SIGPIPE, SIG_IGN);
    HostInitWake();
    PcReset();
    if (!socketOnly) ThroughputBench();
    SocketBench(rounds);
    PaintedScreenBench();
    if (!socketOnly) AllocationBench();
    return 0;
}
