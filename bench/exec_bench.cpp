// Exec to the first byte of the banner: the real door started headless by a
// BBS (fork, exec, a socket pair as COM2), timed from the fork until the
// caller's end reads its first byte, beside a C program that writes one byte
// to the same line (bench/baseline/one_byte.c), run the same way and
// interleaved with it so that both see the same machine. Prints the median
// and the 90th percentile of each, and their ratio.
//
//   build/exec_bench [runs] [door binary, to compare builds]
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "headless_door.h"
#include "proc_probe.h"

namespace {
// Microseconds from the fork until the first byte on the caller's end; -1
// when none came within 5 s. The program is killed and reaped afterwards.
double FirstByteMicros(const char* program, const std::string& dir) {
    double start = ProbeNowSeconds();
    int caller = -1;
    pid_t pid = StartHeadlessDoor(dir, caller, program);
    pollfd p = {caller, POLLIN, 0};
    double micros = -1;
    char b;
    if (poll(&p, 1, 5000) == 1 && read(caller, &b, 1) == 1) micros = (ProbeNowSeconds() - start) * 1e6;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    close(caller);
    return micros;
}

double Percentile(std::vector<double> v, double q) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    return v[static_cast<size_t>(q * static_cast<double>(v.size() - 1) + 0.5)];
}
}  // namespace

int main(int argc, char** argv) {
    int runs = argc > 1 ? std::atoi(argv[1]) : 300;
    const char* program = argc > 2 ? argv[2] : QMG_BINARY;
    std::string dir = MakeBenchNode("qmg-exec");
    std::vector<double> door, baseline;
    int failed = 0;
    for (int i = 0; i < runs; ++i) {
        double d = FirstByteMicros(program, dir);
        double b = FirstByteMicros(QMG_BASELINE, dir);
        if (d < 0 || b < 0) {
            ++failed;
            continue;
        }
        door.push_back(d);
        baseline.push_back(b);
    }
    std::remove((dir + "/door.cfg").c_str());
    std::remove((dir + "/TRIBBS.SYS").c_str());
    rmdir(dir.c_str());
    if (door.empty()) {
        std::fprintf(stderr, "no first byte in %d runs\n", runs);
        return 1;
    }
    double dm = Percentile(door, 0.5), bm = Percentile(baseline, 0.5);
    std::printf("exec -> first byte on the caller's line, %zu runs each, interleaved:\n", door.size());
    std::printf("  %-34s median %8.1f us   p90 %8.1f us\n", "the door (headless, socket COM2)", dm,
                Percentile(door, 0.9));
    std::printf("  %-34s median %8.1f us   p90 %8.1f us\n", "baseline: C program, one byte", bm,
                Percentile(baseline, 0.9));
    std::printf("  ratio (median)                     %.2fx   (target: at most 1.25x)\n", dm / bm);
    if (failed) std::printf("  %d runs gave no byte within 5 s\n", failed);
    return 0;
}
