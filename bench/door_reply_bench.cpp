// A caller's key and the door's reply, through the real binary started as a
// BBS starts it (headless, a socket pair as COM2, a TRIBBS.SYS call), beside
// a C echo server started the same way (bench/baseline/echo_server.c) and
// taken in turns with it, so that both see the same machine:
//  - the key at the question to the first byte of the reply, a new door
//    (and a new echo server) for every sample;
//  - the same in the F10 chat: the door has the sysop's terminal on a pty
//    this program holds (DOOR_CONSOLE), F10 goes there, then the caller
//    types; with the wake-ups (voluntary context switches of all threads)
//    and on-CPU time per reply;
//  - the idle door's wake-ups and CPU over a span: in the chat (which has no
//    watchdog of its own) and headless at the question (whose inactivity
//    watchdog ends it after three idle spans of 61 s, so at most 180 s of
//    it count), beside the echo server waiting as long;
//  - for comparison only, the reply in one process (the door's code on a
//    socket pair, no exec, no line thread of a real start).
// Prints figures; asserts nothing about time.
//
//   build/door_reply_bench [samples] [idle seconds, 0: none] [door binary]
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "session/session.h"
#include "headless_door.h"
#include "in_process_line.h"
#include "platform/host/clock.h"
#include "platform/host/line/line.h"
#include "platform/pc/pc.h"
#include "proc_probe.h"
#include "serial/com.h"
#include "terminal/input.h"
#include "terminal/output.h"

namespace {
const char* door = QMG_BINARY;

double Percentile(std::vector<double> v, double q) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    return v[static_cast<size_t>(q * static_cast<double>(v.size() - 1) + 0.5)];
}

// Reads fd into seen until it holds text after offset from; false after
// timeoutSeconds or at the line's end.
bool ReadUntil(int fd, std::string& seen, const std::string& text, size_t from, double timeoutSeconds) {
    double end = ProbeNowSeconds() + timeoutSeconds;
    while (seen.find(text, from) == std::string::npos) {
        double left = end - ProbeNowSeconds();
        if (left <= 0) return false;
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left * 1000) + 1) <= 0) continue;
        char buf[8192];
        ssize_t r = read(fd, buf, sizeof buf);
        if (r <= 0) return false;
        seen.append(buf, static_cast<size_t>(r));
    }
    return true;
}

// Whatever arrives within ms, thrown away.
void Settle(int fd, int ms) {
    double end = ProbeNowSeconds() + ms / 1000.0;
    for (double left; (left = end - ProbeNowSeconds()) > 0;) {
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left * 1000) + 1) <= 0) continue;
        char buf[8192];
        if (read(fd, buf, sizeof buf) <= 0) return;
    }
}

// Microseconds from writing key to the first byte back; -1 for none in 5 s.
double FirstByteMicros(int fd, char key, std::string& seen) {
    double t0 = ProbeNowSeconds();
    if (write(fd, &key, 1) != 1) return -1;
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 5000) != 1) return -1;
    double micros = (ProbeNowSeconds() - t0) * 1e6;
    char buf[8192];
    ssize_t r = read(fd, buf, sizeof buf);
    if (r <= 0) return -1;
    seen.append(buf, static_cast<size_t>(r));
    return micros;
}

std::string MakeNode() {
    std::string dir = MakeBenchNode("qmg-reply");
    return dir;
}

void Stop(pid_t pid, int fd) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    if (fd >= 0) close(fd);
}

// The sysop's terminal: a pty whose screen output is read and dropped, so
// the door never stalls on it.
struct SysopPty {
    int master = -1, slave = -1;
    std::string path;
    std::atomic<bool> stop{false};
    std::thread reader;
    SysopPty() {
        winsize size{};
        size.ws_col = 80;
        size.ws_row = 25;
        if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) std::exit(1);
        fcntl(master, F_SETFD, FD_CLOEXEC);
        fcntl(slave, F_SETFD, FD_CLOEXEC);
        path = ttyname(slave);
        reader = std::thread([this] {
            char buf[8192];
            while (!stop) {
                pollfd p = {master, POLLIN, 0};
                if (poll(&p, 1, 100) == 1 && read(master, buf, sizeof buf) <= 0) break;
            }
        });
    }
    void Send(const char* keys) {
        ssize_t ignored = write(master, keys, std::strlen(keys));
        (void)ignored;
    }
    ~SysopPty() {
        stop = true;
        reader.join();
        close(master);
        close(slave);
    }
};

struct Started {
    pid_t pid = -1;
    int fd = -1;
    std::string seen;
};

// A program started as the BBS starts the door, at its question.
bool StartAtQuestion(Started& s, const std::string& dir, const char* program, const char* console = nullptr) {
    s.pid = StartHeadlessDoor(dir, s.fd, program, console);
    if (!ReadUntil(s.fd, s.seen, "(Y/n): ", 0, 10)) {
        Stop(s.pid, s.fd);
        return false;
    }
    return true;
}

void PrintPair(const char* what, const std::vector<double>& d, const std::vector<double>& b) {
    double dm = Percentile(d, 0.5), bm = Percentile(b, 0.5), d99 = Percentile(d, 0.99), b99 = Percentile(b, 0.99);
    std::printf("%s, %zu samples each, in turns:\n", what, d.size());
    std::printf("  %-36s median %8.1f us   p99 %8.1f us\n", "the door", dm, d99);
    std::printf("  %-36s median %8.1f us   p99 %8.1f us\n", "baseline: C echo server", bm, b99);
    std::printf("  %-36s median %8.2fx      p99 %8.2fx   (goal: at most 1.3x)\n", "ratio", dm / bm, d99 / b99);
}

void BenchQuestion(const std::string& dir, int samples) {
    std::vector<double> d, b;
    int failed = 0;
    for (int i = 0; i < samples; ++i) {
        for (int which = 0; which < 2; ++which) {
            Started s;
            if (!StartAtQuestion(s, dir, which == 0 ? door : QMG_BASELINE)) {
                ++failed;
                continue;
            }
            Settle(s.fd, 20);  // the door is asleep in its key wait
            double us = FirstByteMicros(s.fd, 'y', s.seen);
            Stop(s.pid, s.fd);
            if (us < 0) ++failed;
            else (which == 0 ? d : b).push_back(us);
        }
    }
    if (d.empty() || b.empty()) {
        std::printf("question: no samples\n");
        return;
    }
    PrintPair("the caller's key at the question -> first byte of the reply", d, b);
    if (failed) std::printf("  %d starts or replies failed\n", failed);
}

// The door in the split-screen chat, with its sysop's pty; false when it
// never got there.
bool StartInChat(Started& s, const std::string& dir, SysopPty& pty) {
    if (!StartAtQuestion(s, dir, door, pty.path.c_str())) return false;
    Settle(s.fd, 100);
    pty.Send("\x1b[21~");  // F10
    if (!ReadUntil(s.fd, s.seen, " Chat Mode ", 0, 10)) {
        Stop(s.pid, s.fd);
        return false;
    }
    Settle(s.fd, 100);
    return true;
}

// One letter and its erasure; the letter's reply is timed.
double ChatKey(Started& s, const char* erased) {
    size_t from = s.seen.size();
    double us = FirstByteMicros(s.fd, 'k', s.seen);
    if (us < 0 || !ReadUntil(s.fd, s.seen, "k", from, 5)) return -1;
    from = s.seen.size();
    char del = 0x7f;
    if (write(s.fd, &del, 1) != 1 || !ReadUntil(s.fd, s.seen, erased, from, 5)) return -1;
    Settle(s.fd, 1);
    return us;
}

void BenchChat(const std::string& dir, int samples) {
    SysopPty pty;
    Started d, b;
    if (!StartInChat(d, dir, pty)) {
        std::printf("chat: the door never opened the chat\n");
        return;
    }
    if (!StartAtQuestion(b, dir, QMG_BASELINE)) {
        Stop(d.pid, d.fd);
        return;
    }
    std::vector<double> dt, bt;
    long long dWakes = 0, bWakes = 0, dCpu = 0, bCpu = 0;
    for (int i = 0; i < samples; ++i) {
        ProcCost d0 = ReadProcCost(d.pid);
        double us = ChatKey(d, "\b \b");
        ProcCost d1 = ReadProcCost(d.pid);
        ProcCost b0 = ReadProcCost(b.pid);
        double bus = ChatKey(b, "\x7f");
        ProcCost b1 = ReadProcCost(b.pid);
        if (us < 0 || bus < 0) break;
        dt.push_back(us);
        bt.push_back(bus);
        dWakes += d1.wakeUps - d0.wakeUps;
        bWakes += b1.wakeUps - b0.wakeUps;
        dCpu += d1.cpuNs - d0.cpuNs;
        bCpu += b1.cpuNs - b0.cpuNs;
    }
    Stop(d.pid, d.fd);
    Stop(b.pid, b.fd);
    if (dt.empty()) {
        std::printf("chat: no samples\n");
        return;
    }
    PrintPair("the caller's key in the F10 chat -> first byte of the reply", dt, bt);
    // Two replies a sample: the letter and its erasure.
    double n = 2.0 * static_cast<double>(dt.size());
    std::printf("  per reply: the door %.2f wake-ups, %.1f us on CPU; baseline %.2f wake-ups, %.1f us on CPU\n",
                static_cast<double>(dWakes) / n, static_cast<double>(dCpu) / n / 1e3,
                static_cast<double>(bWakes) / n, static_cast<double>(bCpu) / n / 1e3);
}

void PrintIdle(const char* what, const ProcCost& a, const ProcCost& b) {
    double minutes = (b.at - a.at) / 60;
    std::printf("  %-40s %7.1f s  %8lld wake-ups (%7.2f a minute)  %9.1f us on CPU\n", what, b.at - a.at,
                b.wakeUps - a.wakeUps, minutes > 0 ? static_cast<double>(b.wakeUps - a.wakeUps) / minutes : 0,
                static_cast<double>(b.cpuNs - a.cpuNs) / 1e3);
}

void BenchIdle(const std::string& dir, double seconds) {
    SysopPty pty;
    Started chat, question, echo;
    if (!StartInChat(chat, dir, pty) || !StartAtQuestion(question, dir, door) ||
        !StartAtQuestion(echo, dir, QMG_BASELINE)) {
        std::printf("idle: a program did not start\n");
        return;
    }
    Settle(question.fd, 300);
    ProcCost c0 = ReadProcCost(chat.pid), q0 = ReadProcCost(question.pid), e0 = ReadProcCost(echo.pid);
    // The question's door ends itself after 3 x 61 s idle.
    double questionSpan = std::min(seconds, 180.0);
    std::this_thread::sleep_for(std::chrono::duration<double>(questionSpan));
    ProcCost q1 = ReadProcCost(question.pid), eq = ReadProcCost(echo.pid);
    if (seconds > questionSpan) std::this_thread::sleep_for(std::chrono::duration<double>(seconds - questionSpan));
    ProcCost c1 = ReadProcCost(chat.pid), e1 = ReadProcCost(echo.pid);
    std::printf("idle: wake-ups (voluntary context switches, all threads) and CPU while nothing happens:\n");
    PrintIdle("the door in the F10 chat (sysop's pty)", c0, c1);
    PrintIdle("baseline: C echo server waiting", e0, e1);
    PrintIdle("the door headless at the question", q0, q1);
    PrintIdle("baseline: C echo server, same span", e0, eq);
    Stop(chat.pid, chat.fd);
    Stop(question.pid, question.fd);
    Stop(echo.pid, echo.fd);
}

// The reply in one process, as serial_bench measured it: the door's code on
// a socket pair, here only beside the real binary's figures above.
void BenchInProcess(int samples) {
    HostInitWake();
    PcReset();
    InProcessLine line;
    std::thread doorThread([&] {
        PString reply;
        PStrSet(reply, "k\r\n");
        for (int i = 0; i < samples; ++i) {
            if (DoorGetKey() != 'k') break;
            ComSendString(reply);
        }
        HostIdle(0);  // the last reply goes as the door waits again
    });
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return;
    std::thread server([&] {
        char buf[64];
        for (int i = 0; i < samples; ++i) {
            ssize_t r = read(sv[0], buf, sizeof buf);
            if (r <= 0 || write(sv[0], buf, static_cast<size_t>(r)) != r) break;
        }
    });
    auto once = [](int fd) {
        char c = 'k', reply[64];
        double t0 = ProbeNowSeconds();
        if (write(fd, &c, 1) != 1 || read(fd, reply, sizeof reply) <= 0) return -1.0;
        return (ProbeNowSeconds() - t0) * 1e6;
    };
    std::vector<double> d, e;
    for (int i = 0; i < samples; ++i) {
        std::this_thread::sleep_for(std::chrono::microseconds(500));
        double x = once(line.sv[1]);
        std::this_thread::sleep_for(std::chrono::microseconds(500));
        double y = once(sv[1]);
        if (x >= 0) d.push_back(x);
        if (y >= 0) e.push_back(y);
    }
    doorThread.join();
    server.join();
    close(sv[0]);
    close(sv[1]);
    std::printf("for comparison, in one process (the door's code, no real start): median %.1f us vs echo "
                "thread %.1f us (%.2fx)\n",
                Percentile(d, 0.5), Percentile(e, 0.5), Percentile(d, 0.5) / Percentile(e, 0.5));
}
}  // namespace

int main(int argc, char** argv) {
    signal(SIGPIPE, SIG_IGN);
    int samples = argc > 1 ? std::atoi(argv[1]) : 400;
    double idleSeconds = argc > 2 ? std::atof(argv[2]) : 0;
    // Absolute: the door starts in its node directory.
    static char path[4096];
    if (argc > 3) door = realpath(argv[3], path) ? path : argv[3];
    std::string dir = MakeNode();
    if (samples > 0) {
        BenchQuestion(dir, samples);
        BenchChat(dir, samples);
    }
    if (idleSeconds > 0) BenchIdle(dir, idleSeconds);
    if (samples > 0) BenchInProcess(samples);
    std::string cmd = "rm -rf '" + dir + "'";
    if (system(cmd.c_str()) != 0) std::perror("rm");
    return 0;
}
