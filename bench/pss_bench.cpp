// The memory of many doors at once: N real doors started headless as a BBS
// starts them (each in its own node directory with TRIBBS.SYS and door.cfg,
// its own socket-pair caller as COM2), all waiting at the question, beside N
// C programs that write the question and wait on their sockets
// (bench/baseline/socket_wait.c), started the same way and interleaved with
// them. Prints what each process costs, from /proc/PID/smaps_rollup: the
// proportional set size (its own pages whole, each shared page divided among
// the processes that map it) and its anonymous and file-backed parts, the
// average of each group and their ratio.
//
//   build/pss_bench [N, default 1000] [door binary, to compare builds]
//
// Every process and directory it made goes when it ends, also at Ctrl-C, a
// hang-up or a termination signal (and the processes, by their parent-death
// signal, even when it is killed outright). N is lowered to what the
// descriptor and process limits allow.
#include <ftw.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "headless_door.h"
#include "proc_probe.h"

namespace {
volatile std::sig_atomic_t interrupted = 0;
void OnSignal(int) { interrupted = 1; }

struct Waiter {
    pid_t pid = -1;
    int caller = -1;
    std::string seen;
    bool asked = false;
};

std::string root;
std::vector<Waiter> doors, baselines;

void StopAll() {
    for (std::vector<Waiter>* group : {&doors, &baselines})
        for (Waiter& w : *group) {
            if (w.pid > 0) kill(w.pid, SIGKILL);
        }
    for (std::vector<Waiter>* group : {&doors, &baselines})
        for (Waiter& w : *group) {
            if (w.pid > 0) waitpid(w.pid, nullptr, 0);
            if (w.caller >= 0) close(w.caller);
            w.pid = -1;
            w.caller = -1;
        }
}

int RemoveOne(const char* path, const struct stat*, int, FTW*) { return remove(path); }
void RemoveRoot() {
    if (!root.empty()) nftw(root.c_str(), RemoveOne, 16, FTW_DEPTH | FTW_PHYS);
}

void MakeNode(const std::string& dir, int index) {
    mkdir(dir.c_str(), 0755);
    std::ofstream(dir + "/door.cfg") << "TRIBBS\r\n" << dir << "/\r\n\r\n\r\n0\r\nC:\\DEMO.BIN\r\n"
                                     << "Download the demo\r\nPick a protocol\r\n";
    std::ofstream(dir + "/TRIBBS.SYS") << "1\r\nCaller " << index << "\r\npw\r\n10\r\nN\r\nY\r\n60\r\n\r\n\r\n\r\n"
                                       << index % 32000 + 1 << "\r\n2\r\n38400\r\n\r\nabc\r\n";
}

// Reads the line of every program started so far until each has been
// asked, or the time is up.
bool AllAsked(std::vector<Waiter>& group, double seconds) {
    double end = ProbeNowSeconds() + seconds;
    std::vector<pollfd> fds;
    while (!interrupted && ProbeNowSeconds() < end) {
        fds.clear();
        std::vector<Waiter*> waiting;
        for (Waiter& w : group)
            if (w.pid > 0 && !w.asked) {
                fds.push_back({w.caller, POLLIN, 0});
                waiting.push_back(&w);
            }
        if (fds.empty()) return true;
        if (poll(fds.data(), fds.size(), 100) < 0 && errno != EINTR) return false;
        for (size_t i = 0; i < fds.size(); ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP))) continue;
            char buf[4096];
            ssize_t r = read(fds[i].fd, buf, sizeof buf);
            if (r <= 0) return false;  // a program gone before its question
            Waiter& w = *waiting[i];
            w.seen.append(buf, static_cast<size_t>(r));
            w.asked = w.seen.find("(Y/n): ") != std::string::npos;
            if (w.asked) w.seen.clear();
        }
    }
    return false;
}

struct Memory {
    long long pss = 0, pssAnon = 0, pssFile = 0, rss = 0;  // kB
};

long long Field(const std::string& text, const char* name) {
    size_t at = text.find(std::string("\n") + name + ":");
    if (at == std::string::npos) return -1;
    return std::atoll(text.c_str() + at + std::strlen(name) + 2);
}

// The sum over the group; false when a process has gone.
bool Measure(const std::vector<Waiter>& group, Memory& sum) {
    for (const Waiter& w : group) {
        std::string t = "\n" + ProbeReadFile("/proc/" + std::to_string(w.pid) + "/smaps_rollup");
        long long pss = Field(t, "Pss");
        if (pss < 0) return false;
        sum.pss += pss;
        sum.pssAnon += Field(t, "Pss_Anon");
        sum.pssFile += Field(t, "Pss_File");
        sum.rss += Field(t, "Rss");
    }
    return true;
}

// How many of each the limits allow: a caller's descriptor for every
// program here, the door's two threads and the baseline's one there.
int Allowed(int wanted) {
    rlimit files;
    getrlimit(RLIMIT_NOFILE, &files);
    if (files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
        getrlimit(RLIMIT_NOFILE, &files);
    }
    int n = wanted;
    if (files.rlim_cur != RLIM_INFINITY && static_cast<rlim_t>(2 * n + 64) > files.rlim_cur)
        n = static_cast<int>((files.rlim_cur - 64) / 2);
    rlimit procs;
    getrlimit(RLIMIT_NPROC, &procs);
    // Root is not held to RLIMIT_NPROC; anyone else shares it with what runs already.
    if (geteuid() != 0 && procs.rlim_cur != RLIM_INFINITY) {
        long room = static_cast<long>(procs.rlim_cur) - 512;
        if (room / 3 < n) n = static_cast<int>(room > 0 ? room / 3 : 0);
    }
    if (n < wanted) std::printf("limited by RLIMIT_NOFILE/RLIMIT_NPROC to %d of each\n", n);
    return n;
}

void Print(const char* what, const Memory& m, int n) {
    std::printf("  %-38s Pss %7.1f kB  (anonymous %7.1f, file %6.1f)  Rss %7.1f kB\n", what,
                static_cast<double>(m.pss) / n, static_cast<double>(m.pssAnon) / n,
                static_cast<double>(m.pssFile) / n, static_cast<double>(m.rss) / n);
}
}  // namespace

int main(int argc, char** argv) {
    int wanted = argc > 1 ? std::atoi(argv[1]) : 1000;
    const char* program = argc > 2 ? argv[2] : QMG_BINARY;
    if (wanted < 1) {
        std::fprintf(stderr, "usage: pss_bench [N >= 1] [door binary]\n");
        return 2;
    }
    struct sigaction sa = {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);
    int n = Allowed(wanted);
    if (n < 1) return 1;

    char tmpl[] = "/tmp/qmg-pss-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    root = tmpl;
    doors.resize(static_cast<size_t>(n));
    baselines.resize(static_cast<size_t>(n));
    bool started = true;
    for (int i = 0; i < n && !interrupted; ++i) {
        std::string dir = root + "/node" + std::to_string(i);
        MakeNode(dir, i);
        doors[static_cast<size_t>(i)].pid = StartHeadlessDoor(dir, doors[static_cast<size_t>(i)].caller, program);
        baselines[static_cast<size_t>(i)].pid =
            StartHeadlessDoor(dir, baselines[static_cast<size_t>(i)].caller, QMG_BASELINE);
        // Not more at once than the machine starts without a queue.
        if (i % 64 == 63) started = AllAsked(doors, 30) && AllAsked(baselines, 30);
        if (!started) break;
    }
    bool asked = started && !interrupted && AllAsked(doors, 60) && AllAsked(baselines, 60);
    Memory door, base;
    bool measured = asked && !interrupted && Measure(doors, door) && Measure(baselines, base);
    StopAll();
    RemoveRoot();
    if (interrupted) {
        std::fprintf(stderr, "interrupted: every process and directory removed\n");
        return 130;
    }
    if (!measured) {
        int doorsAsked = 0, baselinesAsked = 0;
        for (const Waiter& w : doors) doorsAsked += w.asked;
        for (const Waiter& w : baselines) baselinesAsked += w.asked;
        std::fprintf(stderr,
                     "not every program reached its question (doors %d of %d, baselines %d of %d), "
                     "or one ended before it was measured\n",
                     doorsAsked, n, baselinesAsked, n);
        return 1;
    }
    std::printf("memory of %d doors waiting at the question, all at once, beside %d baselines:\n", n, n);
    Print("the door (headless, socket COM2)", door, n);
    Print("baseline: C program waiting on socket", base, n);
    std::printf("  ratio (Pss)                            %.2fx   (target: at most 1.5x)\n",
                static_cast<double>(door.pss) / static_cast<double>(base.pss));
    return 0;
}
