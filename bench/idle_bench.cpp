// The real door waiting in a pseudo-terminal, as the sysop sees it:
//  - CPU it uses while idle at the name prompt and at the question (utime +
//    stime from /proc/<pid>/stat, as % of one core), beside a literal
//    busy-poll loop run for the same time;
//  - key latency: a key written to the terminal until its echo comes back
//    (median and p99 over many keys at the name prompt);
//  - peak resident memory (VmHWM) of the door.
// Prints figures; asserts nothing about time.
//
//   build-display/idle_bench [seconds-idle] [keys]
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

// utime + stime of a process, in seconds.
double CpuSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t close = stat.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(stat.substr(close + 2));
    std::string f;
    long long utime = 0, stime = 0;
    // Fields after the name: state(3) ... utime(14) stime(15).
    for (int i = 3; i <= 15 && fields >> f; ++i) {
        if (i == 14) utime = std::atoll(f.c_str());
        if (i == 15) stime = std::atoll(f.c_str());
    }
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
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

double IdleCpuPercent(Door& d, double seconds) {
    double cpu0 = CpuSeconds(d.pid), t0 = NowSeconds();
    d.Drain(seconds);
    double cpu1 = CpuSeconds(d.pid), t1 = NowSeconds();
    return 100.0 * (cpu1 - cpu0) / (t1 - t0);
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
    double idleSeconds = argc > 1 ? std::atof(argv[1]) : 3.0;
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

    std::printf("idle, %.1f s each (CPU as %% of one core):\n", idleSeconds);
    double atName = IdleCpuPercent(d, idleSeconds);
    double busy = BusyPollPercent(idleSeconds);
    std::printf("  door at the name prompt     %7.3f %%\n", atName);
    std::printf("  busy-poll loop (baseline)   %7.3f %%\n", busy);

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
        double atQuestion = IdleCpuPercent(d, idleSeconds);
        std::printf("  door at the question        %7.3f %%  (DoorGetKey, status line)\n",
                    atQuestion);
    }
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
