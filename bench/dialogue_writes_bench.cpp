// Host write calls per KB in a whole real dialogue: the real binary started
// as a BBS starts it (headless, a socket pair as COM2, a TRIBBS.SYS call with
// ANSI), the caller answering "y" at the question and "z" at the menu, from
// the banner up to the protocol driver's start. The door's send calls on
// its end of the socket are counted by strace (every thread of the door,
// cut at the driver's exec), which stops the door at those calls only.
//
// Baseline, from the same dialogue's strings: one write per string the
// dialogue hands to the screens (each DoorWrite and DoorWriteLn, and each
// colour string while ANSI is on), the count a door would make that wrote
// every string at once. The strings are counted on the same dialogue run in
// this process (the door's code, a socket pair as COM2), by wrapping those
// calls at link time. Also printed: the fewest writes a door can make that
// sends what it has whenever it waits for the caller (one per wait).
// Prints figures; asserts nothing.
//
//   build/dialogue_writes_bench [runs] [door binary]
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "headless_door.h"
#include "door/download.h"
#include "framework/reset.h"
#include "framework/startup.h"
#include "platform/dos/dos.h"
#include "platform/host/clock.h"
#include "platform/host/line/line.h"
#include "platform/pc/keyboard.h"
#include "platform/pc/pc.h"
#include "platform/pc/video.h"
#include "proc_probe.h"
#include "session/session.h"
#include "terminal/output.h"

// ---- the strings the dialogue hands to the screens, counted in this process
namespace {
std::atomic<bool> counting{false};
std::atomic<long> doorWrites{0}, doorWriteLns{0}, colourStrings{0};
}  // namespace

extern "C" {
void __real__Z9DoorWriteRK7PString(const PString& s);
void __real__Z9DoorWritePKc(const char* s);
void __real__Z11DoorWriteLnRK7PString(const PString& s);
void __real__Z11DoorWriteLnPKc(const char* s);
void __real__Z12DoorSetColorss(Integer foreground, Integer background);
void __real__Z10RunProgramRK7PStringS1_(const PString& program, const PString& tail);

void __wrap__Z9DoorWriteRK7PString(const PString& s) {
    if (counting) ++doorWrites;
    __real__Z9DoorWriteRK7PString(s);
}
void __wrap__Z9DoorWritePKc(const char* s) {
    if (counting) ++doorWrites;
    __real__Z9DoorWritePKc(s);
}
void __wrap__Z11DoorWriteLnRK7PString(const PString& s) {
    if (counting) ++doorWriteLns;
    __real__Z11DoorWriteLnRK7PString(s);
}
void __wrap__Z11DoorWriteLnPKc(const char* s) {
    if (counting) ++doorWriteLns;
    __real__Z11DoorWriteLnPKc(s);
}
void __wrap__Z12DoorSetColorss(Integer foreground, Integer background) {
    if (counting && DoorSession.ansiGraphics) ++colourStrings;
    __real__Z12DoorSetColorss(foreground, background);
}
// The driver's start ends the counted dialogue.
void __wrap__Z10RunProgramRK7PStringS1_(const PString& program, const PString& tail) {
    counting = false;
    __real__Z10RunProgramRK7PStringS1_(program, tail);
}
}

namespace {
const char* door = QMG_BINARY;
const char* kQuestion = "(Y/n): ";
const char* kMenuPrompt = "Pick a protocol: ";
// The door waits for the caller at the question, at the menu and while the
// driver has the line: what it wrote goes out at each.
constexpr int kWaits = 3;

std::string MakeNode() {
    std::string dir = MakeBenchNode("qmg-dialogue");
    std::ofstream(dir + "/TTPROT.EXE") << "#!/bin/sh\nexit 0\n";
    chmod((dir + "/TTPROT.EXE").c_str(), 0755);
    return dir;
}

// The caller: "y" at the question, "z" at the menu, then reads to the end.
// Returns the bytes read.
long Answer(int fd) {
    std::string seen;
    bool answered = false, chose = false;
    for (;;) {
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 10000) <= 0) break;
        char buf[4096];
        ssize_t r = read(fd, buf, sizeof buf);
        if (r <= 0) break;
        seen.append(buf, static_cast<size_t>(r));
        if (!answered && seen.find(kQuestion) != std::string::npos) {
            answered = write(fd, "y", 1) == 1;
        } else if (answered && !chose && seen.find(kMenuPrompt) != std::string::npos) {
            chose = write(fd, "z", 1) == 1;
        }
    }
    return static_cast<long>(seen.size());
}

struct Count {
    long writes = 0;
    long bytes = 0;
    bool ok = false;
};

// One strace line: "<seconds> <call>(<fd><socket:[inode]>, ...) = <n>".
bool ParseLine(const std::string& line, double& at, std::string& call, std::string& rest) {
    std::istringstream in(line);
    if (!(in >> at)) return false;
    std::getline(in >> std::ws, rest);
    size_t paren = rest.find('(');
    if (paren == std::string::npos) return false;
    call = rest.substr(0, paren);
    return true;
}

// The real binary under strace: the door's write calls on its end of the
// line before the driver's exec (none counted, no run: the line wrote in
// a way not traced).
Count RealDialogue(const std::string& dir) {
    Count c;
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return c;
    struct stat st;
    fstat(sv[1], &st);
    std::string inode = "socket:[" + std::to_string(st.st_ino) + "]";
    std::string trace = dir + "/trace";
    pid_t pid = fork();
    if (pid == 0) {
        BecomeHeadlessChild(dir, sv[1]);
        signal(SIGPIPE, SIG_DFL);
        // Only the calls traced stop the door (a seccomp filter): the
        // line sends on a socket with send, and its wake-ups (eventfd
        // writes) go unhindered.
        execlp("strace", "strace", "-f", "-ff", "-qq", "-ttt", "-y", "--seccomp-bpf", "-e", "signal=none",
               "-e", "trace=execve,sendto,sendmsg,writev", "-o", trace.c_str(),
               door, "door.cfg", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(sv[1]);
    Answer(sv[0]);
    close(sv[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) == 127) return c;

    // Every thread's and process's file; the driver's exec is the cut.
    struct Write {
        double at;
        long n;
    };
    std::vector<Write> writes;
    double driverAt = -1;
    std::string list = dir + "/traces";
    std::string cmd = "ls " + dir + " | grep '^trace\\.' > " + list;
    if (system(cmd.c_str()) != 0) return c;
    std::ifstream names(list);
    for (std::string name; std::getline(names, name);) {
        std::ifstream f(dir + "/" + name);
        for (std::string line; std::getline(f, line);) {
            double at;
            std::string call, rest;
            if (!ParseLine(line, at, call, rest)) continue;
            if (call == "execve") {
                if (rest.find("TTPROT") != std::string::npos && (driverAt < 0 || at < driverAt)) driverAt = at;
                continue;
            }
            if (rest.find(inode) == std::string::npos) continue;
            size_t eq = rest.rfind(" = ");
            if (eq == std::string::npos) continue;
            long n = std::atol(rest.c_str() + eq + 3);
            writes.push_back({at, n});
        }
    }
    if (driverAt < 0) return c;
    for (const Write& w : writes) {
        if (w.at >= driverAt) continue;
        ++c.writes;
        if (w.n > 0) c.bytes += w.n;
    }
    c.ok = c.bytes > 0;
    cmd = "rm -f " + dir + "/trace*";
    if (system(cmd.c_str()) != 0) std::perror("rm");
    return c;
}

struct Ending {
    int code;
};
struct ThrowingEnd : ProgramTerminator {
    [[noreturn]] void Terminate(int code) override { throw Ending{code}; }
} throwingEnd;

// The same dialogue in this process, its strings counted; the bytes the
// line wrote before the driver's start.
long InProcessStrings(const std::string& dir, long& bytes) {
    DoorReset();
    char old[4096];
    if (!getcwd(old, sizeof old) || chdir(dir.c_str()) != 0) return -1;
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return -1;
    HostLine* line = new HostLine(2, PcUart(2), LineSocket(sv[0], true));
    PcAttachLine(2, line);
    std::atomic<long> got{0};
    std::thread caller([&] { got = Answer(sv[1]); });
    const char* argv[] = {"quillmarrowgate", "door.cfg"};
    DosSetCommandLine(2, argv);
    DosSetTerminator(&throwingEnd);
    ConsoleReset();
    KeyboardClear();
    DoorStartup();
    PStrSet(DoorSession.programTitle, "Quillmarrowgate v1.0");
    doorWrites = doorWriteLns = colourStrings = 0;
    long before = line->HostBytesOut();
    counting = true;
    bytes = -1;
    try {
        DownloadDoor();
        bytes = line->HostBytesOut() - before;  // the hand-over waited for them to leave
        DoorClearScreen();
        EndProgram(0);
    } catch (const Ending&) {
    }
    counting = false;
    DosSetTerminator(nullptr);
    line->Stop();
    PcAttachLine(2, nullptr);
    delete line;
    shutdown(sv[1], SHUT_RDWR);
    caller.join();
    close(sv[1]);
    if (chdir(old) != 0) std::perror("chdir");
    return doorWrites + doorWriteLns + colourStrings;
}
}  // namespace

int main(int argc, char** argv) {
    signal(SIGPIPE, SIG_IGN);
    int runs = argc > 1 ? std::atoi(argv[1]) : 20;
    static char path[4096];
    if (argc > 2) door = realpath(argv[2], path) ? path : argv[2];
    if (system("strace -V >/dev/null 2>&1") != 0) {
        std::printf("dialogue writes: strace is not installed (tools/install-deps.sh installs it)\n");
        return 0;
    }
    std::string dir = MakeNode();
    HostInitWake();
    PcReset();
    LineInstall();
    long inBytes = 0;
    long strings = InProcessStrings(dir, inBytes);
    std::vector<Count> counts;
    for (int i = 0; i < runs; ++i) {
        Count c = RealDialogue(dir);
        if (c.ok) counts.push_back(c);
    }
    std::string cmd = "rm -rf '" + dir + "'";
    if (system(cmd.c_str()) != 0) std::perror("rm");
    if (counts.empty() || strings <= 0) {
        std::printf("dialogue writes: no complete run\n");
        return 0;
    }
    long minWrites = counts[0].writes, maxWrites = counts[0].writes, sumWrites = 0, bytes = counts[0].bytes;
    for (const Count& c : counts) {
        minWrites = std::min(minWrites, c.writes);
        maxWrites = std::max(maxWrites, c.writes);
        sumWrites += c.writes;
        if (c.bytes != bytes) bytes = -1;
    }
    if (bytes < 0) bytes = counts[0].bytes;
    double kb = static_cast<double>(bytes) / 1024.0;
    double perKb = static_cast<double>(sumWrites) / static_cast<double>(counts.size()) / kb;
    double baseline = static_cast<double>(strings) / kb;
    std::printf("a whole dialogue through the real binary (banner to the driver's start), %zu runs:\n",
                counts.size());
    std::printf("  bytes to the caller: %ld (in this process: %ld)\n", bytes, inBytes);
    std::printf("  the door: %.2f write calls (%ld-%ld), %.3f per KB\n",
                static_cast<double>(sumWrites) / static_cast<double>(counts.size()), minWrites, maxWrites, perKb);
    std::printf("  baseline, one write per string: %ld strings (%ld DoorWrite, %ld DoorWriteLn, %ld colour), "
                "%.3f per KB\n", strings, doorWrites.load(), doorWriteLns.load(), colourStrings.load(), baseline);
    std::printf("  door/baseline = %.3f (goal <= 1.05)\n", perKb / baseline);
    std::printf("  one write per wait for the caller (%d waits): %.3f per KB; door/that = %.3f\n", kWaits,
                kWaits / kb, perKb / (kWaits / kb));
    return 0;
}
