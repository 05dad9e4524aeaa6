// Benchmark support: what a process costs while it runs, from /proc, exact
// enough for a process that is nearly always asleep.
//  - on-CPU time: the sum over its threads of the first field of
//    /proc/PID/task/TID/schedstat, in nanoseconds (utime and stime count
//    whole 10 ms ticks and read 0 for a door that wakes for microseconds);
//  - wake-ups: the sum over its threads of voluntary_ctxt_switches, one for
//    every time a thread went to sleep and so was woken again.
// A thread that ended between two readings drops out of the later one;
// the door's threads live as long as its lines, which outlive a reading.
#pragma once
#include <dirent.h>
#include <fcntl.h>
#include <sys/select.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

struct ProcCost {
    long long cpuNs = 0;
    long long wakeUps = 0;
    double at = 0;  // monotonic seconds of the reading
};

inline double ProbeNowSeconds() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

inline std::string ProbeReadFile(const std::string& path) {
    std::string all;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return all;
    char buf[4096];
    ssize_t r;
    while ((r = read(fd, buf, sizeof buf)) > 0) all.append(buf, static_cast<size_t>(r));
    close(fd);
    return all;
}

// The cost of every thread of pid so far; zeros when it is gone.
inline ProcCost ReadProcCost(pid_t pid) {
    ProcCost c;
    c.at = ProbeNowSeconds();
    std::string dir = "/proc/" + std::to_string(pid) + "/task";
    DIR* d = opendir(dir.c_str());
    if (!d) return c;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        std::string task = dir + "/" + e->d_name;
        c.cpuNs += std::atoll(ProbeReadFile(task + "/schedstat").c_str());
        std::string status = ProbeReadFile(task + "/status");
        size_t at = status.find("\nvoluntary_ctxt_switches:");
        if (at != std::string::npos) c.wakeUps += std::atoll(status.c_str() + at + 25);
    }
    closedir(d);
    return c;
}

// Between two readings: the share of one core in percent, wake-ups a second.
inline double CpuPercent(const ProcCost& a, const ProcCost& b) {
    return b.at > a.at ? 100.0 * static_cast<double>(b.cpuNs - a.cpuNs) * 1e-9 / (b.at - a.at) : 0;
}
inline double WakeUpsPerSecond(const ProcCost& a, const ProcCost& b) {
    return b.at > a.at ? static_cast<double>(b.wakeUps - a.wakeUps) / (b.at - a.at) : 0;
}

// A process that waits as the door used to, waking every periodMs to look
// (periodMs < 0: blocks until killed), for a baseline measured the same way.
inline pid_t StartPollingBaseline(int periodMs) {
    pid_t pid = fork();
    if (pid == 0) {
        int fds[2];
        if (pipe(fds) != 0) _exit(1);
        for (;;) {
            fd_set set;
            FD_ZERO(&set);
            FD_SET(fds[0], &set);
            timeval tv = {0, periodMs * 1000};
            select(fds[0] + 1, &set, nullptr, nullptr, periodMs < 0 ? nullptr : &tv);
        }
    }
    return pid;
}
