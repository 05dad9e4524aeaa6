// Many nodes on one machine: 128 real doors at once, each in its own node
// directory (TRIBBS.SYS, door.cfg, TTPROT.EXE = the lrzsz adapter) with its own
// caller on a socket pair, headless. Prints
//  - the CPU all of them use while they wait at the question (on-CPU time of
//    all their threads, as % of one core) and their wake-ups a second,
//    beside a baseline of one door waiting alone, measured the same way;
//  - then every caller answers "y" and "z" at once and receives with rz:
//    the time until all files are in, and whether every one is intact.
// Usage: many_nodes_bench [nodes] [seconds]
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "headless_door.h"
#include "proc_probe.h"

namespace {
using Clock = std::chrono::steady_clock;

struct Node {
    std::string dir;
    pid_t door = -1, rz = -1;
    int caller = -1;
    std::string got;
};

std::string ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

std::string DosName(const std::string& path) {
    std::string s = "C:";
    for (char c : path) s += c == '/' ? '\\' : static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return s;
}

void StartNode(Node& n, const std::string& root, int index, const std::string& payload) {
    n.dir = root + "/node" + std::to_string(index);
    mkdir(n.dir.c_str(), 0755);
    mkdir((n.dir + "/in").c_str(), 0755);
    std::ofstream(n.dir + "/DEMO.BIN", std::ios::binary) << payload;
    std::ofstream(n.dir + "/door.cfg") << "TRIBBS\r\n" << n.dir << "/\r\n\r\n\r\n0\r\n" << DosName(n.dir)
                                       << "\\DEMO.BIN\r\nDownload the demo\r\nPick a protocol\r\n";
    std::ofstream(n.dir + "/TRIBBS.SYS") << "1\r\nCaller " << index
                                         << "\r\npw\r\n10\r\nN\r\nY\r\n60\r\n\r\n\r\n\r\n" << index + 1
                                         << "\r\n2\r\n38400\r\n\r\nabc\r\n";
    if (symlink(QMG_TTPROT, (n.dir + "/TTPROT.EXE").c_str()) != 0) std::perror("symlink");
    n.door = StartHeadlessDoor(n.dir, n.caller);
}

// Reads every caller's line until each has shown the text (or the time-out).
bool AllShow(std::vector<Node>& nodes, const std::string& text, int ms) {
    auto end = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        bool all = true;
        for (Node& n : nodes) {
            pollfd p = {n.caller, POLLIN, 0};
            while (poll(&p, 1, 0) > 0) {
                char buf[4096];
                ssize_t r = read(n.caller, buf, sizeof buf);
                if (r <= 0) break;
                n.got.append(buf, static_cast<size_t>(r));
            }
            all = all && n.got.find(text) != std::string::npos;
        }
        if (all) return true;
        if (Clock::now() > end) return false;
        usleep(2000);
    }
}

struct Waiting {
    double cpu = -1, wakes = -1;  // all the doors together
};

// What the doors cost together over a span of waiting.
Waiting WaitingCost(const std::vector<Node>& nodes, double seconds) {
    std::vector<ProcCost> before;
    for (const Node& n : nodes) before.push_back(ReadProcCost(n.door));
    usleep(static_cast<useconds_t>(seconds * 1e6));
    Waiting w{0, 0};
    for (size_t i = 0; i < nodes.size(); ++i) {
        ProcCost after = ReadProcCost(nodes[i].door);
        w.cpu += CpuPercent(before[i], after);
        w.wakes += WakeUpsPerSecond(before[i], after);
    }
    return w;
}

void Stop(std::vector<Node>& nodes) {
    for (Node& n : nodes) {
        if (n.door > 0) {
            kill(n.door, SIGKILL);
            waitpid(n.door, nullptr, 0);
        }
        if (n.caller >= 0) close(n.caller);
    }
}
}  // namespace

int main(int argc, char** argv) {
    int count = argc > 1 ? std::atoi(argv[1]) : 128;
    // Longer than 10 s, so that doors waking every 10 s show.
    double seconds = argc > 2 ? std::atof(argv[2]) : 11.0;
    char tmpl[] = "/tmp/qmg-nodes-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    std::string root = tmpl;
    std::mt19937 rng(32);
    std::string payload(256 << 10, '\0');
    for (char& c : payload) c = static_cast<char>(rng());

    // Baseline: one door waiting alone.
    std::vector<Node> one(1);
    StartNode(one[0], root, count + 1, payload);  // a node number none of the others has
    if (!AllShow(one, "(Y/n):", 10000)) {
        std::fprintf(stderr, "the baseline door never asked\n");
        Stop(one);
        return 1;
    }
    Waiting baseline = WaitingCost(one, seconds);
    Stop(one);

    std::vector<Node> nodes(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) StartNode(nodes[static_cast<size_t>(i)], root, i, payload);
    bool asked = AllShow(nodes, "(Y/n):", 20000);
    // The same number of processes that wake every 50 ms to look, over a
    // span of the same length: what waiting by polling would cost.
    std::vector<Node> pollers(static_cast<size_t>(count));
    for (Node& p : pollers) p.door = StartPollingBaseline(50);
    Waiting idle = asked ? WaitingCost(nodes, seconds) : Waiting{};
    Waiting polling = WaitingCost(pollers, seconds);
    Stop(pollers);

    auto start = Clock::now();
    for (Node& n : nodes)
        if (write(n.caller, "y", 1) != 1) std::perror("write");
    bool menus = asked && AllShow(nodes, "Pick a protocol:", 20000);
    for (Node& n : nodes)
        if (write(n.caller, "z", 1) != 1) std::perror("write");
    bool activated = menus && AllShow(nodes, "Activating protocol .......", 20000);
    for (Node& n : nodes) {
        n.rz = fork();
        if (n.rz == 0) {
            if (chdir((n.dir + "/in").c_str()) != 0) _exit(120);
            dup2(n.caller, 0);
            dup2(n.caller, 1);
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 2);
            execlp("rz", "rz", "-y", nullptr);
            _exit(127);
        }
    }
    int intact = 0, doorsEnded = 0;
    for (Node& n : nodes) {
        int status = 0;
        waitpid(n.rz, &status, 0);
        if (ReadFile(n.dir + "/in/DEMO.BIN") == payload) ++intact;
    }
    double transfer = std::chrono::duration<double>(Clock::now() - start).count();
    for (Node& n : nodes) {
        for (int i = 0; i < 1000 && n.door > 0; ++i) {
            int status;
            if (waitpid(n.door, &status, WNOHANG) == n.door) {
                if (WIFEXITED(status) && WEXITSTATUS(status) == 0) ++doorsEnded;
                n.door = -1;
            } else {
                usleep(10000);
            }
        }
    }
    Stop(nodes);
    std::string rm = "rm -rf '" + root + "'";
    if (std::system(rm.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", root.c_str());

    std::printf("many nodes: %d doors, each with its own node directory and socket caller\n", count);
    std::printf("  waiting at the question, over %.1f s:\n", seconds);
    std::printf("                       CPU (%% of one core)   wake-ups a second\n");
    std::printf("    one door alone      %10.4f %%          %8.2f\n", baseline.cpu, baseline.wakes);
    std::printf("    %3d doors together  %10.4f %%          %8.2f   (target: CPU < 1 %%)\n", count, idle.cpu,
                idle.wakes);
    std::printf("    per door            %10.4f %%          %8.2f   (the door alone: %.4f %%, %.2f)\n",
                idle.cpu / count, idle.wakes / count, baseline.cpu, baseline.wakes);
    std::printf("    %3d 50 ms pollers   %10.4f %%          %8.2f   (baseline: waiting by polling)\n", count,
                polling.cpu, polling.wakes);
    std::printf("  all answer y and z at once, %d x %zu KiB by Zmodem (rz):\n", count, payload.size() >> 10);
    std::printf("    dialogue and transfers  %.2f s\n", transfer);
    std::printf("    files intact            %d of %d%s\n", intact, count, activated ? "" : " (a dialogue stalled)");
    std::printf("    doors ended with 0      %d of %d\n", doorsEnded, count);
    return intact == count && doorsEnded == count ? 0 : 1;
}
