// Figures for a caller on a socket line: the waiting door's CPU use, a
// caller's byte to DoorGetKey, output of a full-screen repaint against a raw
// writer, and a download through the TTPROT adapter and through the whole
// door (answer, protocol key, driver run) against lrzsz alone. The reply to
// a key is door_reply_bench's, through the real binary.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "session/session.h"
#include "headless_door.h"
#include "in_process_line.h"
#include "proc_probe.h"
#include "platform/host/clock.h"
#include "platform/host/line/line.h"
#include "platform/pc/pc.h"
#include "serial/com.h"
#include "terminal/input.h"
#include "terminal/output.h"

namespace {
using Clock = std::chrono::steady_clock;
double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

std::string MakeDir() {
    char tmpl[] = "/tmp/qmg-bench-XXXXXX";
    if (!mkdtemp(tmpl)) std::exit(1);
    return tmpl;
}

// Reads the caller's end until text appears (or 10 s pass).
bool ReadUntil(int fd, const std::string& text) {
    std::string seen;
    auto end = Clock::now() + std::chrono::seconds(10);
    while (seen.find(text) == std::string::npos) {
        if (Clock::now() > end) return false;
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 50) > 0) {
            char buf[4096];
            ssize_t r = read(fd, buf, sizeof buf);
            if (r <= 0) return false;
            seen.append(buf, static_cast<size_t>(r));
        }
    }
    return true;
}

// A node for the real door: a caller on COM2 at 38400, the file by its DOS name.
void WriteNode(const std::string& dir, const std::string& dosFile) {
    std::ofstream(dir + "/door.cfg") << "TRIBBS\r\n" << dir << "/\r\n\r\n\r\n0\r\n" << dosFile
                                     << "\r\nGo\r\nPick\r\n";
    std::ofstream(dir + "/TRIBBS.SYS") << "1\r\nAda\r\npw\r\n10\r\nN\r\nY\r\n60\r\n\r\n\r\n\r\n1\r\n2\r\n"
                                          "38400\r\n\r\nabc\r\n";
}

// The real door waiting at its question: its on-CPU time and wake-ups over
// a few seconds, from every thread's schedstat and context switches.
void BenchIdle() {
    std::string dir = MakeDir();
    WriteNode(dir, "C:\\X.ZIP");
    int caller = -1;
    pid_t pid = StartHeadlessDoor(dir, caller);
    ReadUntil(caller, "(Y/n): ");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ProcCost a = ReadProcCost(pid);
    std::this_thread::sleep_for(std::chrono::seconds(5));
    ProcCost b = ReadProcCost(pid);
    std::printf("idle: door waiting for a caller's key uses %.4f%% of one core (%.1f us on CPU in %.1f s), "
                "%.2f wake-ups a second\n",
                CpuPercent(a, b), static_cast<double>(b.cpuNs - a.cpuNs) / 1e3, b.at - a.at,
                WakeUpsPerSecond(a, b));
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    close(caller);
    std::string cmd = "rm -rf '" + dir + "'";
    if (system(cmd.c_str()) != 0) std::perror("rm");
}

void BenchLatency() {
    InProcessLine l;
    std::vector<double> micros;
    std::atomic<long long> sentAt{0};
    for (int i = 0; i < 400; ++i) {
        std::thread writer([&] {
            std::this_thread::sleep_for(std::chrono::microseconds(1500));
            sentAt = Clock::now().time_since_epoch().count();
            char c = 'k';
            if (write(l.sv[1], &c, 1) != 1) std::perror("write");
        });
        Byte key = DoorGetKey();
        long long now = Clock::now().time_since_epoch().count();
        writer.join();
        if (key == 'k') micros.push_back(static_cast<double>(now - sentAt) / 1000.0);
    }
    std::sort(micros.begin(), micros.end());
    std::printf("latency: caller's byte to DoorGetKey: median %.1f us, p90 %.1f us, max %.1f us "
                "(%zu samples; target median < 1000 us)\n",
                micros[micros.size() / 2], micros[micros.size() * 9 / 10], micros.back(), micros.size());
}

// A full-screen repaint as the door would send it: colour and position for
// every row, 80 characters of text.
std::string Repaint() {
    std::string s = "\x1b[2J";
    for (int row = 1; row <= 23; ++row) {
        s += "\x1b[" + std::to_string(row) + ";1H";
        PString colour = BuildAnsiColor(static_cast<Byte>(row % 15 + 1));
        s.append(colour.chars, colour.length);
        for (int col = 0; col < 80; ++col) s += static_cast<char>('A' + (row + col) % 26);
    }
    return s;
}

long long Drain(int fd, long long want) {
    long long got = 0;
    char buf[65536];
    while (got < want) {
        ssize_t r = read(fd, buf, sizeof buf);
        if (r <= 0) break;
        got += r;
    }
    return got;
}

void BenchOutput() {
    const std::string screen = Repaint();
    const int repaints = 300;
    const long long total = static_cast<long long>(screen.size()) * repaints;
    double doorRate, rawRate, doorWritesPerKb, rawWritesPerKb;
    {
        InProcessLine l;
        long long writes0 = l.line->HostWrites();
        std::thread reader([&] { Drain(l.sv[1], total); });
        auto t0 = Clock::now();
        PString chunk;
        for (int r = 0; r < repaints; ++r)
            for (size_t off = 0; off < screen.size(); off += 255) {
                PStrSetN(chunk, screen.data() + off, std::min<size_t>(255, screen.size() - off));
                ComSendString(chunk);
            }
        reader.join();
        double secs = Seconds(Clock::now() - t0);
        doorRate = total / secs;
        doorWritesPerKb = (l.line->HostWrites() - writes0) * 1024.0 / total;
    }
    {
        int sv[2];
        socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
        std::thread reader([&] { Drain(sv[1], total); });
        auto t0 = Clock::now();
        long long writes = 0;
        for (int r = 0; r < repaints; ++r) {
            size_t off = 0;
            while (off < screen.size()) {
                ssize_t w = write(sv[0], screen.data() + off, screen.size() - off);
                ++writes;
                if (w <= 0) break;
                off += static_cast<size_t>(w);
            }
        }
        reader.join();
        double secs = Seconds(Clock::now() - t0);
        rawRate = total / secs;
        rawWritesPerKb = writes * 1024.0 / total;
        close(sv[0]);
        close(sv[1]);
    }
    std::printf("output: full-screen repaint (%zu bytes) x %d to a socket caller:\n", screen.size(), repaints);
    std::printf("  door (ComSendChar per byte, UART, line):  %.2f MB/s, %.3f write calls per KB\n",
                doorRate / 1e6, doorWritesPerKb);
    std::printf("  raw writer (one write per repaint):        %.2f MB/s, %.3f write calls per KB\n",
                rawRate / 1e6, rawWritesPerKb);
    std::printf("  ratio door/raw: %.3f bytes/s, %.2f write calls per KB\n", doorRate / rawRate,
                doorWritesPerKb / rawWritesPerKb);
}

// Runs argv in cwd with fd as its standard input and output (a line's end,
// close-on-exec itself) and standard error on /dev/null.
pid_t SpawnOnLine(const std::vector<std::string>& argv, int fd, const std::string& cwd) {
    pid_t p = fork();
    if (p == 0) {
        if (chdir(cwd.c_str()) != 0) _exit(120);
        dup2(fd, 0);
        dup2(fd, 1);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);
        std::vector<char*> a;
        for (const std::string& s : argv) a.push_back(const_cast<char*>(s.c_str()));
        a.push_back(nullptr);
        execvp(a[0], a.data());
        _exit(127);
    }
    return p;
}

// Sends file over a fresh socket pair with the given sender argv; rz receives.
double Download(const std::vector<std::string>& sender, const std::string& dir) {
    int sv[2];
    socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv);
    auto start = Clock::now();
    pid_t rz = SpawnOnLine({"rz", "-y"}, sv[1], dir + "/in");
    pid_t sz = SpawnOnLine(sender, sv[0], dir);
    close(sv[0]);
    close(sv[1]);
    int st1, st2;
    waitpid(sz, &st1, 0);
    waitpid(rz, &st2, 0);
    double secs = Seconds(Clock::now() - start);
    if (!WIFEXITED(st1) || WEXITSTATUS(st1) || !WIFEXITED(st2) || WEXITSTATUS(st2))
        std::printf("  (transfer failed: sender %d receiver %d)\n", st1, st2);
    return secs;
}

// The real door on a socket caller: "y" at the question, "z" at the menu,
// then, once the door has taken it, rz on the caller's end. Timed from the protocol key to rz's end, so
// the driver's start through the door and the door's hand-over count.
double DownloadThroughDoor(const std::string& dir) {
    int caller = -1;
    pid_t door = StartHeadlessDoor(dir, caller);
    bool ready = ReadUntil(caller, "(Y/n): ") && write(caller, "y", 1) == 1 && ReadUntil(caller, "Pick: ");
    double secs = 1e9;
    if (ready) {
        auto start = Clock::now();
        // The receiver starts once the door has taken the key: started
        // before, its first frame (which begins with '*') could be read as
        // the protocol key. sz answers a receiver's frame whenever it comes.
        if (write(caller, "z", 1) != 1) std::perror("write");
        if (!ReadUntil(caller, "Activating protocol")) std::printf("  (the door did not take the key)\n");
        pid_t rz = SpawnOnLine({"rz", "-y"}, caller, dir + "/in");
        int st = 0;
        waitpid(rz, &st, 0);
        secs = Seconds(Clock::now() - start);
        if (!WIFEXITED(st) || WEXITSTATUS(st)) std::printf("  (door's transfer failed: receiver %d)\n", st);
    } else {
        std::printf("  (the door never showed its menu)\n");
    }
    close(caller);
    int st = 0;
    waitpid(door, &st, 0);
    return secs;
}

void BenchDownload() {
    std::string dir = MakeDir();
    mkdir((dir + "/in").c_str(), 0755);
    const size_t size = 16 << 20;
    {
        std::string data(size, '\0');
        std::mt19937 rng(9);
        for (char& c : data) c = static_cast<char>(rng());
        std::ofstream(dir + "/demo.bin", std::ios::binary) << data;
    }
    std::string dosName = "C:";
    for (char c : dir + "/DEMO.BIN") dosName += c == '/' ? '\\' : static_cast<char>(toupper(c));
    // The door's node: the adapter as its TTPROT.EXE.
    WriteNode(dir, dosName);
    if (symlink(QMG_TTPROT, (dir + "/TTPROT.EXE").c_str()) != 0) std::perror("symlink");
    double best[3] = {1e9, 1e9, 1e9};
    const std::vector<std::string> runs[2] = {
        {"sz", "demo.bin"}, {QMG_TTPROT, "2", "38400", "abc", "ZU", dosName}};
    // In turns, so no side has the warmer caches.
    for (int round = 0; round < 6; ++round) {
        for (int k = 0; k < 3; ++k) {
            int which = (round + k) % 3;
            double t = which == 2 ? DownloadThroughDoor(dir) : Download(runs[which], dir);
            best[which] = std::min(best[which], t);
        }
    }
    double direct = size / best[0], adapter = size / best[1], door = size / best[2];
    std::printf("download: %zu MB Zmodem over a socket pair, best of 6:\n", size >> 20);
    std::printf("  sz directly:          %.2f MB/s\n", direct / 1e6);
    std::printf("  through the adapter: %.2f MB/s\n", adapter / 1e6);
    std::printf("  through the door:    %.2f MB/s (protocol key to the receiver's end)\n", door / 1e6);
    std::printf("  ratio adapter/direct: %.3f, door/direct: %.3f (target >= 0.9)\n", adapter / direct,
                door / direct);
    std::string cmd = "rm -rf '" + dir + "'";
    if (system(cmd.c_str()) != 0) std::perror("rm");
}
}  // namespace

int main() {
    signal(SIGPIPE, SIG_IGN);
    HostInitWake();
    PcReset();
    BenchIdle();
    BenchLatency();
    BenchOutput();
    BenchDownload();
    return 0;
}
