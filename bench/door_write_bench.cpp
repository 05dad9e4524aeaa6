// Text through DoorWrite to the local screen (headless display), beside a
// memcpy of the same bytes and the same bytes written straight to the
// console; then the heap allocations made by a whole dialogue run after
// start-up (expected: none). Prints figures, asserts nothing.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>
#include <string>
#include <vector>

#include "door/download.h"
#include "framework/session.h"
#include "framework/startup.h"
#include "platform/display.h"
#include "platform/dos.h"
#include "platform/keyboard.h"
#include "platform/video.h"
#include "terminal/output.h"

// ---- allocation counting -------------------------------------------------
namespace {
bool counting = false;
long newCalls = 0, mallocCalls = 0;
}  // namespace

extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);
extern "C" void __libc_free(void*);
extern "C" void* malloc(size_t n) {
    if (counting) ++mallocCalls;
    return __libc_malloc(n);
}
extern "C" void* calloc(size_t a, size_t b) {
    if (counting) ++mallocCalls;
    return __libc_calloc(a, b);
}
extern "C" void* realloc(void* p, size_t n) {
    if (counting) ++mallocCalls;
    return __libc_realloc(p, n);
}

void* operator new(size_t n) {
    if (counting) ++newCalls;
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

struct Ending {
    int code;
};
struct ThrowingEnd : ProgramTerminator {
    [[noreturn]] void Terminate(int code) override { throw Ending{code}; }
} throwingEnd;

void AllocationBench() {
    char dir[] = "/tmp/qmg-bench-XXXXXX";
    if (!mkdtemp(dir)) return;
    std::string d = dir;
    std::ofstream(d + "/door.cfg")
        << "TRIBBS\r\n.\r\n\r\n\r\n0\r\nC:\\FILES\\DEMO.ZIP\r\nDownload it\r\nProtocol\r\n";
    std::string tribbs;
    for (int n = 1; n <= 14; ++n) tribbs += std::to_string(n) + "\r\n";
    std::ofstream(d + "/TRIBBS.SYS") << tribbs << "abc\r\n";
    std::ofstream(d + "/TTPROT.EXE") << "#!/bin/sh\nexit 0\n";
    chmod((d + "/TTPROT.EXE").c_str(), 0755);
    char old[4096];
    if (!getcwd(old, sizeof old) || chdir(dir) != 0) return;

    const char* argv[] = {"quillmarrowgate", "door.cfg", "/L"};
    DosSetCommandLine(3, argv);
    DosSetTerminator(&throwingEnd);
    ConsoleReset();
    KeyboardClear();
    for (char c : std::string("Ada\ryz")) KeyboardPushChar(static_cast<Byte>(c));

    DoorStartup();
    PStrSet(DoorSession.programTitle, "Quillmarrowgate v1.0");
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

    // The counters themselves, on one known allocation.
    counting = true;
    long before = newCalls;
    std::string* probe = new std::string(100, 'x');
    counting = false;
    long probeCount = newCalls - before;
    newCalls = before;
    delete probe;
    std::printf("counter check: one new std::string(100) counted %ld allocations\n", probeCount);
    std::printf("heap allocations during the dialogue after start-up: operator new %ld, "
                "malloc/calloc/realloc %ld (driver exit status %d)\n",
                newCalls, mallocCalls, status);
    if (chdir(old) != 0) return;
    std::system(("rm -rf " + d).c_str());
}

}  // namespace

int main() {
    ThroughputBench();
    AllocationBench();
    return 0;
}
