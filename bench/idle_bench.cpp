// The real door waiting in a pseudo-terminal, as the sysop sees it:
//  - CPU (on-CPU time of all its threads, as % of one core) and wake-ups a
//    second while idle at the name prompt and at the question, beside a
//    process that polls every 50 ms measured over the same span, and a
//    literal busy-poll loop;
//  - key latency: a key written to the terminal until its echo comes back
//    (median and p99 over many keys at the name prompt);
//  - peak resident memory (VmHWM) of the door.
// Prints figures; asserts nothing about time.
//
//   build/idle_bench [seconds-idle] [keys]
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "proc_probe.h"

namespace {
double NowSeconds() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

struct Door {
    pid_t pid = -1;
    int master = -1;
    std::string output;  // everything the door wrote to its terminal

    // Reads what is there, waiting up to waitMs for the first bytes.
    bool Read(int waitMs) {
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, waitMs) <= 0) return false;
        char buf[16384];
        ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0) return false;
        output.append(buf, static_cast<size_t>(n));
        return true;
    }
    // Waits until text appears in the output from offset from on.
    bool WaitFor(const std::string& text, size_t from, double timeoutSeconds) {
        double end = NowSeconds() + timeoutSeconds;
        while (output.find(text, from) == std::string::npos) {
            double left = end - NowSeconds();
            if (left <= 0) return false;
            Read(static_cast<int>(left * 1000) + 1);
        }
        return true;
    }
    void Drain(double seconds) {
        double end = NowSeconds() + seconds;
        for (double left; (left = end - NowSeconds()) > 0;) Read(static_cast<int>(left * 1000) + 1);
    }
    void Send(const char* keys) {
        ssize_t ignored = write(master, keys, std::strlen(keys));
        (void)ignored;
    }
};

Door Start() {
    Door d;
    winsize size{};
    size.ws_col = 80;
    size.ws_row = 25;
    d.pid = forkpty(&d.master, nullptr, nullptr, &size);
    if (d.pid == 0) {
        setenv("TERM", "xterm-256color", 1);
        setenv("TTPROT_NOWAIT", "1", 1);
        if (chdir(QMG_SOURCE_DIR "/examples") != 0) _exit(126);
        execl(QMG_BINARY, QMG_BINARY, "door.cfg", "/L", static_cast<char*>(nullptr));
        _exit(127);
    }
    return d;
}

std::string StatusField(pid_t pid, const char* name) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(name, 0) == 0) {
            std::string v = line.substr(std::strlen(name));
            v.erase(0, v.find_first_not_of(" \t"));
            return v;
        }
    return "?";
}

struct IdleCost {
    double cpu, wakes;                  // the door
    double baselineCpu, baselineWakes;  // the 50 ms poller over the same span
};

IdleCost MeasureIdle(Door& d, pid_t baseline, double seconds) {
    ProcCost door0 = ReadProcCost(d.pid), base0 = ReadProcCost(baseline);
    d.Drain(seconds);
    ProcCost door1 = ReadProcCost(d.pid), base1 = ReadProcCost(baseline);
    return {CpuPercent(door0, door1), WakeUpsPerSecond(door0, door1), CpuPercent(base0, base1),
            WakeUpsPerSecond(base0, base1)};
}

void PrintIdle(const char* where, const IdleCost& c) {
    std::printf("  %-28s %8.4f %%  %7.2f /s    %8.4f %%  %7.2f /s\n", where, c.cpu, c.wakes,
                c.baselineCpu, c.baselineWakes);
}

// What "waiting" would cost without blocking: poll with no time-out, again
// and again, for the same time.
double BusyPollPercent(double seconds) {
    int fds[2];
    if (pipe(fds) != 0) return 0;
    pollfd p{fds[0], POLLIN, 0};
    timespec c0, c1;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &c0);
    double t0 = NowSeconds(), end = t0 + seconds;
    while (NowSeconds() < end) poll(&p, 1, 0);
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &c1);
    double t1 = NowSeconds();
    close(fds[0]);
    close(fds[1]);
    double cpu = static_cast<double>(c1.tv_sec - c0.tv_sec) +
                 static_cast<double>(c1.tv_nsec - c0.tv_nsec) * 1e-9;
    return 100.0 * cpu / (t1 - t0);
}

double Percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    size_t i = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    return v[i];
}
}  // namespace

int main(int argc, char** argv) {
    // Longer than 10 s, so that a door waking every 10 s shows.
    double idleSeconds = argc > 1 ? std::atof(argv[1]) : 11.0;
    int keys = argc > 2 ? std::atoi(argv[2]) : 200;

    Door d = Start();
    if (d.pid < 0) {
        std::perror("forkpty");
        return 1;
    }
    if (!d.WaitFor("Please enter your name", 0, 10)) {
        std::fprintf(stderr, "the door did not show its name prompt\n");
        kill(d.pid, SIGKILL);
        return 1;
    }
    d.Drain(0.3);

    pid_t poller = StartPollingBaseline(50);
    std::printf("idle, %.1f s each: CPU as %% of one core, wake-ups a second\n", idleSeconds);
    std::printf("  %-28s %-22s %s\n", "", "the door", "baseline: a 50 ms poll, same span");
    PrintIdle("at the name prompt", MeasureIdle(d, poller, idleSeconds));

    // Letters that no escape sequence of xterm-256color contains (m, h and l
    // end SGR and mode sequences), so the letter's byte is its echo.
    const char letters[] = "abcdefgijknopqrsuvwxyz";
    std::vector<double> latency;
    for (int i = 0; i < keys; ++i) {
        char key[2] = {letters[i % (sizeof letters - 1)], '\0'};
        size_t from = d.output.size();
        double t0 = NowSeconds();
        d.Send(key);
        if (!d.WaitFor(key, from, 5)) {
            std::fprintf(stderr, "no echo for key %d\n", i);
            break;
        }
        latency.push_back((NowSeconds() - t0) * 1e3);
        from = d.output.size();
        d.Send("\x7f");  // Backspace: the line never reaches its 126 characters
        double end = NowSeconds() + 5;
        while (d.output.size() == from && NowSeconds() < end) d.Read(100);
        d.Drain(0.002);
    }
    if (!latency.empty()) {
        std::printf("key to echo, %zu keys at the name prompt:\n", latency.size());
        std::printf("  median %.3f ms   p99 %.3f ms   max %.3f ms\n", Percentile(latency, 0.5),
                    Percentile(latency, 0.99), Percentile(latency, 1.0));
    }

    // On to the question, where DoorGetKey waits with its status line.
    d.Send("Ada\r");
    if (d.WaitFor("Time Left", 0, 10)) {
        d.Drain(0.3);
        PrintIdle("at the question (DoorGetKey)", MeasureIdle(d, poller, idleSeconds));
    }
    kill(poller, SIGKILL);
    waitpid(poller, nullptr, 0);
    std::printf("  busy-poll loop, for scale     %8.4f %%\n", BusyPollPercent(1.0));
    std::printf("peak resident memory of the door (VmHWM): %s\n",
                StatusField(d.pid, "VmHWM:").c_str());

    d.Send("\x03");  // Ctrl-C ends it (exit code 255)
    int status = 0;
    double end = NowSeconds() + 5;
    while (waitpid(d.pid, &status, WNOHANG) == 0 && NowSeconds() < end) d.Read(20);
    if (NowSeconds() >= end) {
        kill(d.pid, SIGKILL);
        waitpid(d.pid, &status, 0);
    }
    close(d.master);
    return 0;
}
