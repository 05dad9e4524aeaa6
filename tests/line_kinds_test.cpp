// The kinds of caller's line against the real binary: connections back to a
// server the BBS opened (TCP by name, address and IPv6, a UNIX socket), ones
// that fail, descriptor numbers that were never open, the door's own
// descriptors, and terminal lines given back in the modes they had.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "support/fault_caller.h"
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
        while (info >> key)
            if (key == "flags:") info >> std::oct >> flags;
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
            VtermScreen screen;
            std::string seen;
            for (int i = 0; i < 500 && seen.find("(Y/n):") == std::string::npos; ++i) {
                door.Pump(0);
                pollfd p = {master, POLLIN, 0};
                if (poll(&p, 1, 20) != 1) continue;
                char buf[4096];
                ssize_t r = read(master, buf, sizeof buf);
                if (r > 0) seen.append(buf, static_cast<size_t>(r));
            }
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
