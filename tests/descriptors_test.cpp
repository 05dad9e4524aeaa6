// The descriptors of the real door. Its own are kept from 100 up (under a
// descriptor limit too low for that, in the upper numbers below the limit)
// and close-on-exec, whatever kind of line the caller is on and while a
// driver runs; a driver gets its standard descriptors and nothing else the
// door was given, with the descriptor limit the door was given; a
// descriptor named as the caller's line that cannot carry a call is
// refused at once.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "support/fault_caller.h"
#include "support/pty_door.h"

namespace {
const char* const kQuestion = "Download the demo (Y/n):";

struct Descriptor {
    int fd;
    std::string what;  // where /proc says it points
    bool closeOnExec;
};

std::vector<Descriptor> DescriptorsOf(pid_t pid) {
    std::vector<Descriptor> all;
    std::string dir = "/proc/" + std::to_string(pid);
    for (int fd = 0; fd < 1024; ++fd) {
        std::string at = dir + "/fd/" + std::to_string(fd);
        char link[512];
        ssize_t n = readlink(at.c_str(), link, sizeof link - 1);
        if (n < 0) continue;
        link[n] = '\0';
        std::ifstream info(dir + "/fdinfo/" + std::to_string(fd));
        std::string key;
        unsigned long flags = 0;
        while (info >> key)
            if (key == "flags:") info >> std::oct >> flags;
        all.push_back({fd, link, (flags & O_CLOEXEC) != 0});
    }
    return all;
}

std::string Listed(const std::vector<Descriptor>& fds) {
    std::string s;
    for (const auto& d : fds) s += std::to_string(d.fd) + " " + d.what + (d.closeOnExec ? " (cloexec)\n" : "\n");
    return s;
}

// The soft limit on open descriptors of a process, from /proc.
long SoftFdLimit(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/limits");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("Max open files", 0) == 0) return std::atol(line.c_str() + 26);
    return -1;
}

// Every descriptor of the door that it did not inherit (those are not
// close-on-exec: the door never changes one it does not use) lies in
// [low, high) and is close-on-exec. What the door holds shows in two looks
// 100 ms apart; a file a library opens and closes at once (a locale file)
// does not.
void ExpectOwnDescriptorsIn(pid_t door, int low, int high, const std::string& when) {
    SCOPED_TRACE(when);
    std::vector<Descriptor> first = DescriptorsOf(door);
    usleep(100000);
    std::vector<Descriptor> fds = DescriptorsOf(door);
    auto held = [&](const Descriptor& d) {
        for (const Descriptor& f : first)
            if (f.fd == d.fd && f.what == d.what) return true;
        return false;
    };
    int own = 0;
    for (const Descriptor& d : fds) {
        if (!d.closeOnExec || !held(d)) continue;  // given to the door, as given; or passing
        if (d.fd <= 3 && d.what.rfind("socket:", 0) == 0) continue;  // the caller's line on fd:3
        ++own;
        EXPECT_GE(d.fd, low) << "a small number a BBS could name as the caller's line: " << d.what << "\n"
                             << Listed(fds);
        EXPECT_LT(d.fd, high) << d.what;
    }
    EXPECT_GE(own, 2) << "the wake-up pipe and the line's eventfd at least\n" << Listed(fds);
}

int LoopbackPort(int s) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
}

int TcpListener() {
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(s, 4) != 0) {
        close(s);
        return -1;
    }
    return s;
}

int Accept(int listener, int ms = 10000) {
    pollfd p = {listener, POLLIN, 0};
    if (poll(&p, 1, ms) != 1) return -1;
    return accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
}

// A descriptor of the test's, moved high (so that handing it to the door
// at a small number clobbers none of the others).
int High(int fd) {
    int high = fcntl(fd, F_DUPFD_CLOEXEC, 300);
    close(fd);
    return high;
}

// One call on the line kind named, with two descriptors the door is given
// and does not use (a socket at 4, a pipe at 5), through to the driver,
// which execs sleep: the door's descriptors at the question and while it
// runs, then the driver's own.
struct Kind {
    const char* name;
    const char* com2;        // %d: a port; %s: a socket's path
    bool telnet = false;
    bool bbsStart = false;   // the door leads its pty's session: no sysop's screen
};

class DescriptorsTest : public ::testing::TestWithParam<Kind> {};

TEST_P(DescriptorsTest, TheDoorsOwnAreHighAndTheDriverGetsOnlyItsStandardOnes) {
    const Kind& k = GetParam();
    NodeDir node;
    unlink((node.Path() + "/TTPROT.EXE").c_str());
    node.Write("TTPROT.EXE", "#!/bin/sh\necho yes > started\nexec sleep 60\n", true);
    SocketCaller caller(k.telnet);
    int listener = -1;
    std::string setting = k.com2;
    std::string sockPath = node.Path() + "/bbs.sock";
    int port = 0;
    if (setting.rfind("connect:", 0) == 0) {
        listener = TcpListener();
        port = LoopbackPort(listener);
    } else if (setting.rfind("unix:", 0) == 0) {
        listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::snprintf(a.sun_path, sizeof a.sun_path, "%s", sockPath.c_str());
        ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        ASSERT_EQ(listen(listener, 1), 0);
    } else if (setting.rfind("listen:", 0) == 0) {
        int probe = TcpListener();
        port = LoopbackPort(probe);
        close(probe);
    }
    char com2[512];
    if (setting.find("%s") != std::string::npos)
        std::snprintf(com2, sizeof com2, setting.c_str(), sockPath.c_str());
    else
        std::snprintf(com2, sizeof com2, setting.c_str(), port);

    int unusedSocket[2], unusedPipe[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, unusedSocket), 0);
    ASSERT_EQ(pipe2(unusedPipe, O_CLOEXEC), 0);
    for (int* fd : {&unusedSocket[0], &unusedSocket[1], &unusedPipe[0], &unusedPipe[1]}) *fd = High(*fd);
    PtyDoorOptions o = DoorWithCaller(node, caller, com2);
    o.fds = {{caller.DoorEnd(), 3}, {unusedSocket[1], 4}, {unusedPipe[0], 5}};
    o.sessionLeader = k.bbsStart;
    PtyDoor door(o);
    caller.CloseDoorEnd();
    if (listener >= 0) {
        int line = Accept(listener);
        ASSERT_GE(line, 0) << "the door did not connect\n" << door.Screen().Dump();
        caller.Adopt(line);
    } else if (setting.rfind("listen:", 0) == 0) {
        int line = -1;
        for (int i = 0; i < 500 && line < 0; ++i) {
            door.Pump(10);
            int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a.sin_port = htons(static_cast<uint16_t>(port));
            if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) line = s;
            else close(s);
        }
        ASSERT_GE(line, 0) << door.Screen().Dump();
        caller.Adopt(line);
    }
    caller.Also(&door);
    ASSERT_TRUE(caller.WaitForText(kQuestion)) << caller.Screen().Dump() << door.Screen().Dump();
    ExpectOwnDescriptorsIn(door.Pid(), 100, 1 << 20, "at the question");

    caller.Send("y");
    ASSERT_TRUE(caller.WaitForText("Pick a protocol")) << caller.Screen().Dump();
    caller.Send("z");
    pid_t driver = -1;
    ASSERT_TRUE(caller.WaitFor([&] {
        for (pid_t kid : ChildrenOf(door.Pid())) {
            std::ifstream comm("/proc/" + std::to_string(kid) + "/comm");
            std::string name;
            comm >> name;
            if (name == "sleep") driver = kid;
        }
        return driver > 0;
    })) << "the driver did not start";
    ExpectOwnDescriptorsIn(door.Pid(), 100, 1 << 20, "while the driver runs");
    std::vector<Descriptor> got = DescriptorsOf(driver);
    std::vector<int> numbers;
    for (const Descriptor& d : got) numbers.push_back(d.fd);
    EXPECT_EQ(numbers, (std::vector<int>{0, 1, 2})) << Listed(got);

    kill(driver, SIGTERM);
    EXPECT_TRUE(caller.WaitForEof()) << caller.Screen().Dump();
    EXPECT_EQ(door.WaitForExit(), std::optional<int>(0));
    for (int fd : {unusedSocket[0], unusedSocket[1], unusedPipe[0], unusedPipe[1], listener})
        if (fd >= 0) close(fd);
    unlink(sockPath.c_str());
}

INSTANTIATE_TEST_SUITE_P(
    Lines, DescriptorsTest,
    ::testing::Values(Kind{"FdSocket", "fd:3"},
                      Kind{"FdTelnetOnABbsStart", "fd:3,telnet", true, true},
                      Kind{"Listen", "listen:127.0.0.1:%d"},
                      Kind{"Connect", "connect:127.0.0.1:%d"},
                      Kind{"Unix", "unix:%s"}),
    [](const ::testing::TestParamInfo<Kind>& i) { return std::string(i.param.name); });

// Below a descriptor limit of 100 the door raises its own soft limit, as
// far as the hard limit lets it, and keeps its descriptors at 100 and up;
// where the hard limit is lower too, in the upper half of the numbers below
// it. The driver gets the limit the door was given either way.
TEST(DescriptorLimitTest, BelowALimitOf100TheDoorsOwnStillStayAboveTheBbssNumbers) {
    struct Case {
        const char* ulimit;
        int low, high;   // where the door's own must lie
        long driverLimit;
    };
    const Case cases[] = {
        {"ulimit -Sn 40", 100, 1 << 20, 40},
        {"ulimit -n 48", 24, 48, 48},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ulimit);
        NodeDir node;
        unlink((node.Path() + "/TTPROT.EXE").c_str());
        node.Write("TTPROT.EXE", "#!/bin/sh\necho yes > started\nexec sleep 60\n", true);
        SocketCaller caller;
        PtyDoorOptions o = DoorWithCaller(node, caller);
        o.program = "/bin/sh";
        o.args = {"-c", std::string(c.ulimit) + " && exec \"$0\" door.cfg", QMG_BINARY};
        PtyDoor door(o);
        caller.CloseDoorEnd();
        caller.Also(&door);
        ASSERT_TRUE(caller.WaitForText(kQuestion)) << door.Screen().Dump();
        ExpectOwnDescriptorsIn(door.Pid(), c.low, c.high, "at the question");
        caller.Send("y");
        ASSERT_TRUE(caller.WaitForText("Pick a protocol"));
        caller.Send("z");
        pid_t driver = -1;
        ASSERT_TRUE(caller.WaitFor([&] { return (driver = StartedDriver(door.Pid(), node)) > 0; }));
        ExpectOwnDescriptorsIn(door.Pid(), c.low, c.high, "while the driver runs");
        EXPECT_EQ(SoftFdLimit(driver), c.driverLimit);
        kill(driver, SIGTERM);
        EXPECT_EQ(door.WaitForExit(), std::optional<int>(0)) << door.Screen().Dump();
    }
}

// fd:N must name a descriptor that carries a call both ways: anything else
// is said with what it is, and the door ends at once as on a line error.
TEST(DescriptorLineTest, ADescriptorThatCannotCarryACallIsRefusedAtOnce) {
    NodeDir node;
    struct Case {
        const char* name;
        std::function<int()> make;  // the descriptor to hand over as 3
        const char* said;
    };
    int keep[2] = {-1, -1};  // the pipe's other end, held while the door runs
    const Case cases[] = {
        {"a pipe's reading end",
         [&] {
             pipe2(keep, O_CLOEXEC);
             return keep[0];
         },
         "descriptor 3 is a pipe, which carries bytes one way only"},
        {"a pipe's writing end",
         [&] {
             pipe2(keep, O_CLOEXEC);
             std::swap(keep[0], keep[1]);
             return keep[0];
         },
         "descriptor 3 is a pipe, which carries bytes one way only"},
        {"a listening socket", [] { return TcpListener(); }, "descriptor 3 is a listening socket, not a connection"},
        {"a UDP socket", [] { return socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0); },
         "descriptor 3 is a datagram (UDP) socket"},
        {"a TCP socket never connected", [] { return socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); },
         "descriptor 3 is a stream socket that is not connected"},
        {"a file", [&] { return open((node.Path() + "/door.cfg").c_str(), O_RDWR | O_CLOEXEC); },
         "descriptor 3 is a file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int fd = High(c.make());
        ASSERT_GE(fd, 0);
        PtyDoorOptions o;
        o.args = {"door.cfg"};
        o.cwd = node.Path();
        o.env = {{"DOOR_COM2", "fd:3"}, {"DOOR_EXIT_STATUS", "distinct"}};
        o.fds = {{fd, 3}};
        HeadlessRun run = RunWithoutTerminal(o, 5000);
        close(fd);
        for (int& k : keep)
            if (k >= 0) close(k), k = -1;
        ASSERT_TRUE(run.exitCode.has_value()) << "the door waited on a descriptor that carries no call";
        EXPECT_EQ(*run.exitCode, 11) << run.err;
        EXPECT_NE(run.err.find(std::string("COM2 (DOOR_COM2=fd:3) cannot be used: ") + c.said), std::string::npos)
            << run.err;
    }
}
}  // namespace
