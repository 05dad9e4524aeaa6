// The kinds of caller's line against the real binary: connections back to a
// server the BBS opened (TCP by name, address and IPv6, a UNIX socket), ones
// that fail, descriptor numbers that were never open, the door's own
// descriptors, and terminal lines given back in the modes they had.
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/fault_caller.h"
#include "support/now_ms.h"
#include "support/pty_door.h"

namespace {
const char* const kQuestion = "Download the demo (Y/n):";
const char* const kCarrierLost = "Loss of Carrier Detected!  Returning to BBS!";

// A server the door connects back to: TCP on a loopback port, or a UNIX
// socket in the node directory.
struct Server {
    int fd = -1;
    int port = 0;
    std::string path;
    explicit Server(int family, const std::string& dir = "") {
        fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return;
        if (family == AF_UNIX) {
            sockaddr_un a{};
            a.sun_family = AF_UNIX;
            path = dir + "/bbs.sock";
            std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
            if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) Close();
        } else if (family == AF_INET6) {
            sockaddr_in6 a{};
            a.sin6_family = AF_INET6;
            a.sin6_addr = in6addr_loopback;
            socklen_t len = sizeof a;
            if (bind(fd, reinterpret_cast<sockaddr*>(&a), len) != 0) Close();
            else {
                getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
                port = ntohs(a.sin6_port);
            }
        } else {
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            socklen_t len = sizeof a;
            if (bind(fd, reinterpret_cast<sockaddr*>(&a), len) != 0) Close();
            else {
                getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
                port = ntohs(a.sin_port);
            }
        }
        if (fd >= 0 && listen(fd, 1) != 0) Close();
    }
    ~Server() {
        Close();
        if (!path.empty()) unlink(path.c_str());
    }
    void Close() {
        if (fd >= 0) close(fd);
        fd = -1;
    }
    // The door's connection, or -1 when none came within ms.
    int Accept(int ms = 10000) {
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, ms) != 1) return -1;
        return accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    }
};

struct Connect {
    const char* name;
    int family;
    const char* setting;  // %d: the port; %s: the socket's path
    bool telnet;
};

class ConnectBackTest : public ::testing::TestWithParam<Connect> {};

TEST_P(ConnectBackTest, TheConnectionIsTheCallersLine) {
    const Connect& c = GetParam();
    NodeDir node;
    Server server(c.family, node.Path());
    if (server.fd < 0 && c.family == AF_INET6) GTEST_SKIP() << "no IPv6 loopback here";
    ASSERT_GE(server.fd, 0);
    char setting[512];
    if (c.family == AF_UNIX) std::snprintf(setting, sizeof setting, c.setting, server.path.c_str());
    else std::snprintf(setting, sizeof setting, c.setting, server.port);
    SocketCaller caller(c.telnet);
    PtyDoorOptions o;
    o.args = {"door.cfg"};
    o.cwd = node.Path();
    o.env = {{"DOOR_COM2", setting}};
    PtyDoor door(o);
    int line = server.Accept();
    ASSERT_GE(line, 0) << "the door did not connect; its screen:\n" << door.Screen().Dump();
    caller.Adopt(line);
    caller.Also(&door);
    ASSERT_TRUE(caller.WaitForText(kQuestion)) << caller.Screen().Dump();
    // On a telnet line IAC NOP is taken out before the door sees the answer.
    caller.Send(c.telnet ? "\xFF\xF1n" : "n", true);
    EXPECT_TRUE(caller.WaitForEof()) << "the door kept the connection after the call";
    EXPECT_EQ(door.WaitForExit(), 0);
    EXPECT_NE(caller.Received().find("(Y/n): No"), std::string::npos) << caller.Received();
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, ConnectBackTest,
    ::testing::Values(Connect{"TcpByName", AF_INET, "connect:localhost:%d", false},
                      Connect{"TcpTelnet", AF_INET, "connect:127.0.0.1:%d,telnet", true},
                      Connect{"Ipv6", AF_INET6, "connect:[::1]:%d", false},
                      Connect{"Unix", AF_UNIX, "unix:%s", false}),
    [](const ::testing::TestParamInfo<Connect>& i) { return std::string(i.param.name); });

// Runs the door headless (no terminal) with DOOR_COM2 as given.
HeadlessRun RunHeadless(const NodeDir& node, const std::string& com2) {
    PtyDoorOptions o;
    o.args = {"door.cfg"};
    o.cwd = node.Path();
    o.env = {{"DOOR_COM2", com2}};
    return RunWithoutTerminal(o);
}

size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// A line that cannot be used is said once, with the address and the
// reason, and shows no carrier: the door ends at once.
TEST(LineKindsTest, ALineThatCannotBeUsedIsSaidOnceAndTheDoorEndsWithTheCarrierMessage) {
    NodeDir node;
    int refused;
    {
        Server closed(AF_INET);
        refused = closed.port;  // nothing listens there once it is closed
    }
    struct Case {
        std::string setting, said;
    };
    const Case cases[] = {
        {"connect:127.0.0.1:" + std::to_string(refused),
         "cannot connect to 127.0.0.1 port " + std::to_string(refused) + ": Connection refused"},
        {"unix:" + node.Path() + "/nobody.sock",
         "cannot connect to " + node.Path() + "/nobody.sock: No such file or directory"},
        {"connect:no-such-host.invalid:23", "cannot connect to no-such-host.invalid port 23: "},
        // 3 and 4 were the door's own wake-up pipe once; nothing passed them.
        {"fd:3", "descriptor 3 is not open"},
        {"fd:4,telnet", "descriptor 4 is not open"},
    };
    // Whatever this test inherited at 3 and 4 is not passed on.
    for (int fd : {3, 4})
        if (fcntl(fd, F_GETFD) >= 0) fcntl(fd, F_SETFD, FD_CLOEXEC);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting);
        HeadlessRun run = RunHeadless(node, c.setting);
        ASSERT_TRUE(run.exitCode.has_value()) << "the door waited on a line that is not there";
        EXPECT_EQ(*run.exitCode, 0);
        EXPECT_EQ(Count(run.err, "COM2 (DOOR_COM2=" + c.setting + ") cannot be used: " + c.said), 1u)
            << run.err;
        EXPECT_EQ(Count(run.err, "cannot be used"), 1u) << run.err;
        EXPECT_NE((run.out + run.err).find(kCarrierLost), std::string::npos) << run.out << run.err;
    }
}

TEST(LineKindsTest, ADropFilesHandleThatWasNotOpenAtTheStart) {
    NodeDir node;
    node.Write("door.cfg", "DOOR32\r\n" + node.Path() + "/\r\n\r\n\r\n0\r\nC:\\FILES\\DEMO.ZIP\r\n"
                           "Download the demo\r\nPick a protocol\r\n");
    node.Write("DOOR32.SYS", "2\r\n4\r\n38400\r\nMarrowgate BBS\r\n7\r\nGrace Hopper\r\n"
                             "Amazing Grace\r\n110\r\n45\r\n1\r\n3\r\n");
    PtyDoorOptions o;
    o.args = {"door.cfg"};
    o.cwd = node.Path();
    o.unsetEnv = {"DOOR_COM1"};
    if (fcntl(4, F_GETFD) >= 0) fcntl(4, F_SETFD, FD_CLOEXEC);
    HeadlessRun run = RunWithoutTerminal(o);
    ASSERT_TRUE(run.exitCode.has_value());
    EXPECT_EQ(Count(run.err, "COM1 (handle 4 from the drop file) cannot be used: descriptor 4 is not open"),
              1u)
        << run.err;
}

// Every descriptor of the running door is one it was given or one of its
// own, high and close-on-exec.
TEST(LineKindsTest, TheDoorsOwnDescriptorsAreHighAndCloseOnExec) {
    NodeDir node;
    SocketCaller caller;
    PtyDoor door(DoorWithCaller(node, caller));
    caller.CloseDoorEnd();
    caller.Also(&door);
    ASSERT_TRUE(caller.WaitForText(kQuestion)) << caller.Screen().Dump();
    // The sysop's screen is set up by then (its locale files closed again).
    ASSERT_TRUE(door.WaitForText(kQuestion)) << door.Screen().Dump();
    std::string fdDir = "/proc/" + std::to_string(door.Pid()) + "/fd/";
    int own = 0;
    for (int fd = 0; fd < 1024; ++fd) {
        if (access((fdDir + std::to_string(fd)).c_str(), F_OK) != 0) continue;
        if (fd <= 3) continue;  // the terminal and the caller's line, as given
        int ours = fcntl(fd, F_GETFD);
        if (ours >= 0 && !(ours & FD_CLOEXEC)) continue;  // inherited from this test's own parent
        char link[256] = "";
        ssize_t ll = readlink((fdDir + std::to_string(fd)).c_str(), link, sizeof link - 1);
        if (ll > 0) link[ll] = 0;
        SCOPED_TRACE("descriptor " + std::to_string(fd) + " " + link);
        EXPECT_GE(fd, 100) << "a small number a BBS could name as the caller's line";
        std::ifstream info("/proc/" + std::to_string(door.Pid()) + "/fdinfo/" + std::to_string(fd));
        std::string key;
        unsigned long flags = 0;
        // The first "flags:" only: a timerfd's "settime flags:" comes later.
        while (info >> key)
            if (key == "flags:") {
                info >> std::oct >> flags;
                break;
            }
        EXPECT_TRUE(flags & O_CLOEXEC) << "a program the door runs would inherit it";
        ++own;
    }
    EXPECT_GE(own, 2) << "the wake-up pipe and the line's eventfd";
    caller.Send("n");
    EXPECT_EQ(door.WaitForExit(), 0);
}

// A terminal line the door set raw has its modes back after the door: a pty
// passed as fd:N, one named by its path, and standard input and output on
// the door's own controlling terminal.
TEST(LineKindsTest, ATerminalLineGetsItsModesBack) {
    for (const char* kind : {"fd:4", "path", "stdio"}) {
        SCOPED_TRACE(kind);
        NodeDir node;
        PtyDoorOptions o;
        o.args = {"door.cfg"};
        o.cwd = node.Path();
        int master = -1, slave = -1;
        termios modes = ShellTerminalModes();
        if (std::string(kind) != "stdio") {
            char name[256];
            ASSERT_EQ(openpty(&master, &slave, name, &modes, nullptr), 0);
            fcntl(master, F_SETFD, FD_CLOEXEC);
            fcntl(slave, F_SETFD, FD_CLOEXEC);
            if (std::string(kind) == "path") {
                o.env = {{"DOOR_COM2", name}};
            } else {
                o.env = {{"DOOR_COM2", kind}};
                o.fds = {{slave, 4}};
            }
        } else {
            o.env = {{"DOOR_COM2", "stdio"}};
        }
        PtyDoor door(o);
        if (master >= 0) {
            // The caller answers on the pty's other side.
            std::string seen = ReadLineUntil(door, master, "(Y/n):");
            ASSERT_NE(seen.find("(Y/n):"), std::string::npos) << seen;
            termios during{};
            tcgetattr(slave, &during);
            EXPECT_FALSE(during.c_lflag & ICANON) << "the line is raw for the call";
            ASSERT_EQ(write(master, "n", 1), 1);
        } else {
            ASSERT_TRUE(door.WaitForText("(Y/n):")) << door.Screen().Dump();
            door.Send("n");
        }
        EXPECT_EQ(door.WaitForExit(), 0);
        termios after{};
        if (slave >= 0) tcgetattr(slave, &after);
        else after = door.Modes();
        const termios& before = slave >= 0 ? modes : door.StartModes();
        EXPECT_EQ(after.c_lflag, before.c_lflag);
        EXPECT_EQ(after.c_iflag, before.c_iflag);
        EXPECT_EQ(after.c_oflag, before.c_oflag);
        EXPECT_EQ(after.c_cflag & ~HUPCL, before.c_cflag & ~HUPCL);
        if (master >= 0) close(master);
        if (slave >= 0) close(slave);
    }
}
}  // namespace

namespace {
// The end the call log names: the text after "end: " on its one end line.
std::string LoggedEnd(const std::string& log) {
    std::string end;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
        size_t at = line.find("] end: ");
        if (at != std::string::npos) end = line.substr(at + 2);
    }
    return end;
}

// A server that takes no more connections: a TCP one whose accept queue is
// full (the SYN of one more goes unanswered, and its connect would wait for
// minutes), or a UNIX one whose backlog is full (a connect would wait until
// the server accepted).
struct FullServer {
    int fd = -1;
    int port = 0;
    std::string path;
    std::vector<int> waiting;  // the connections that fill it
    FullServer(int family, const std::string& dir) {
        fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (family == AF_UNIX) {
            sockaddr_un a{};
            a.sun_family = AF_UNIX;
            path = dir + "/full.sock";
            std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
            if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 0) != 0) return;
            for (int i = 0; i < 8; ++i) {
                int c = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
                int r = connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
                waiting.push_back(c);
                if (r != 0) break;  // EAGAIN: the backlog is full
            }
            return;
        }
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (bind(fd, reinterpret_cast<sockaddr*>(&a), len) != 0 || listen(fd, 0) != 0) return;
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
        for (int i = 0; i < 8; ++i) {
            int c = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
            waiting.push_back(c);
            pollfd p = {c, POLLOUT, 0};
            if (poll(&p, 1, 300) == 0) break;  // unanswered: the queue is full
        }
    }
    ~FullServer() {
        for (int c : waiting) close(c);
        if (fd >= 0) close(fd);
        if (!path.empty()) unlink(path.c_str());
    }
};
}  // namespace

// Connecting back is bounded (5 s for the name and the connection together)
// and a hang-up or termination ends it at once: a server that never takes
// the connection holds the node no longer.
TEST(LineKindsTest, AConnectionBackEndsAtASignalAndWithinItsBound) {
    struct Case {
        const char* name;
        int family;
        int signal;  // 0: none, the bound ends it
    };
    const Case cases[] = {
        {"TCP, accept queue full, SIGTERM", AF_INET, SIGTERM},
        {"UNIX, backlog full, SIGHUP", AF_UNIX, SIGHUP},
        {"TCP, accept queue full, no signal", AF_INET, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NodeDir node;
        FullServer server(c.family, node.Path());
        ASSERT_GE(server.fd, 0);
        std::string setting = c.family == AF_UNIX ? "unix:" + server.path
                                                  : "connect:127.0.0.1:" + std::to_string(server.port);
        PtyDoorOptions o;
        o.args = {"door.cfg"};
        o.cwd = node.Path();
        o.env = {{"DOOR_COM2", setting}, {"DOOR_LOG", node.Path() + "/calls.log"}};
        int64_t start = NowMs();
        PtyDoor door(o);
        if (c.signal) {
            door.WaitQuiet(300, 300);
            ASSERT_TRUE(door.Running()) << "ended before the signal:\n" << node.Read("calls.log");
            int64_t sent = NowMs();
            door.Signal(c.signal);
            std::optional<int> code = door.WaitForExit(3000);
            ASSERT_TRUE(code.has_value()) << "the door is still connecting after the signal";
            EXPECT_LT(NowMs() - sent, 1500) << "not at once";
            EXPECT_EQ(LoggedEnd(node.Read("calls.log")),
                      std::string("end: signal ") + (c.signal == SIGTERM ? "SIGTERM" : "SIGHUP"))
                << node.Read("calls.log");
            continue;
        }
        std::optional<int> code = door.WaitForExit(9000);
        ASSERT_TRUE(code.has_value()) << "the door is still connecting after 9 s";
        EXPECT_EQ(*code, 0);
        EXPECT_GE(NowMs() - start, 4500) << "given up before its bound";
        std::string said = "COM2 (DOOR_COM2=" + setting + ") cannot be used: cannot connect to 127.0.0.1 port " +
                           std::to_string(server.port) + ": no connection within 5 s";
        EXPECT_EQ(LoggedEnd(node.Read("calls.log")), "end: line error: " + said) << node.Read("calls.log");
        EXPECT_NE(door.Output().find(said), std::string::npos) << door.Output();
    }
}

namespace {
struct NamespacedRun {
    int exitCode = -1;
    int64_t millis = 0;  // from the signal (or the start) to the door's end
    std::string err;
};

// Runs the node's door without a terminal, DOOR_COM2 as given, in network
// and mount namespaces of its own where the one name server (127.0.0.1)
// takes every question and never answers, and sends it sig after 400 ms
// (0: none). nullopt when this machine allows no such namespaces.
std::optional<NamespacedRun> RunWithASilentNameServer(const NodeDir& node, const std::string& com2, int sig) {
    node.Write("resolv.conf", "nameserver 127.0.0.1\noptions timeout:30 attempts:1\n");
    node.Write("nsswitch.conf", "hosts: files dns\n");
    int result[2];
    if (pipe(result) != 0) return std::nullopt;
    uid_t uid = getuid();
    gid_t gid = getgid();
    pid_t harness = fork();
    if (harness == 0) {
        close(result[0]);
        if (unshare(CLONE_NEWNS | CLONE_NEWNET) != 0) {
            if (unshare(CLONE_NEWUSER | CLONE_NEWNS | CLONE_NEWNET) != 0) _exit(3);
            std::ofstream("/proc/self/setgroups") << "deny";
            std::ofstream("/proc/self/uid_map") << "0 " << uid << " 1";
            std::ofstream("/proc/self/gid_map") << "0 " << gid << " 1";
        }
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount((node.Path() + "/resolv.conf").c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0 ||
            mount((node.Path() + "/nsswitch.conf").c_str(), "/etc/nsswitch.conf", nullptr, MS_BIND, nullptr) != 0)
            _exit(3);
        int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ifreq lo{};
        std::strcpy(lo.ifr_name, "lo");
        if (ioctl(s, SIOCGIFFLAGS, &lo) != 0) _exit(3);
        lo.ifr_flags = static_cast<short>(lo.ifr_flags | IFF_UP | IFF_RUNNING);
        if (ioctl(s, SIOCSIFFLAGS, &lo) != 0) _exit(3);
        int dns = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(53);
        if (bind(dns, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) _exit(3);
        int err[2];
        if (pipe2(err, O_CLOEXEC) != 0) _exit(4);
        int64_t start = NowMs();
        pid_t door = fork();
        if (door == 0) {
            setsid();
            int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(err[1], 1);
            dup2(err[1], 2);
            if (chdir(node.Path().c_str()) != 0) _exit(120);
            setenv("DOOR_COM2", com2.c_str(), 1);
            setenv("DOOR_LOG", (node.Path() + "/calls.log").c_str(), 1);
            execl(QMG_BINARY, QMG_BINARY, "door.cfg", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(err[1]);
        std::string said;
        int status = 0;
        bool ended = false, sent = false;
        while (!ended && NowMs() - start < 12000) {
            if (sig && !sent && NowMs() - start >= 400) {
                kill(door, sig);
                sent = true;
                start = NowMs();
            }
            pollfd p = {err[0], POLLIN, 0};
            if (poll(&p, 1, 10) > 0) {
                char buf[4096];
                ssize_t n = read(err[0], buf, sizeof buf);
                if (n > 0) said.append(buf, static_cast<size_t>(n));
            }
            ended = waitpid(door, &status, WNOHANG) == door;
        }
        if (!ended) {
            kill(door, SIGKILL);
            waitpid(door, &status, 0);
        }
        std::string line = std::to_string(ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1) + " " +
                           std::to_string(NowMs() - start) + "\n" + said;
        ssize_t ignored = write(result[1], line.data(), line.size());
        (void)ignored;
        _exit(0);
    }
    close(result[1]);
    std::string all;
    char buf[4096];
    for (ssize_t n; (n = read(result[0], buf, sizeof buf)) > 0;) all.append(buf, static_cast<size_t>(n));
    close(result[0]);
    int status = 0;
    waitpid(harness, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) == 3) return std::nullopt;
    NamespacedRun run;
    std::istringstream in(all);
    in >> run.exitCode >> run.millis;
    run.err = all.substr(all.find('\n') + 1);
    return run;
}
}  // namespace

// A name server that never answers (the resolver would wait out its own
// time-outs, 10 s or more) holds the door no longer than the bound, and a
// termination ends the lookup at once.
TEST(LineKindsTest, ASilentNameServerHoldsTheDoorNoLonger) {
    const std::string setting = "connect:qmg-silent.example:23";
    for (int sig : {SIGTERM, 0}) {
        SCOPED_TRACE(sig ? "SIGTERM" : "no signal");
        NodeDir node;
        std::optional<NamespacedRun> run = RunWithASilentNameServer(node, setting, sig);
        if (!run) GTEST_SKIP() << "no network and mount namespaces of the test's own here";
        ASSERT_GE(run->exitCode, 0) << "the door was still looking the name up after 12 s";
        std::string log = node.Read("calls.log");
        if (sig) {
            EXPECT_LT(run->millis, 1500) << "not at once";
            EXPECT_EQ(LoggedEnd(log), "end: signal SIGTERM") << log;
            continue;
        }
        EXPECT_GE(run->millis, 4500);
        EXPECT_LT(run->millis, 8000);
        std::string said = "COM2 (DOOR_COM2=" + setting +
                           ") cannot be used: cannot connect to qmg-silent.example port 23: the name was not "
                           "resolved within 5 s";
        EXPECT_EQ(LoggedEnd(log), "end: line error: " + said) << log;
        EXPECT_NE(run->err.find(said), std::string::npos) << run->err;
    }
}
