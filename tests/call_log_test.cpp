// The call log of the real door: one line per event in the DOOR_LOG file
// (a local timestamp, the ident and the door's process id before each),
// every way a call ends, and a log that cannot be written, which never stops
// a call. The caller is a socket pair on COM2, the sysop's terminal a pty.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/fault_caller.h"
#include "support/fd_read.h"
#include "support/pty_door.h"

namespace {
const std::string kQuestion = "Download the demo (Y/n):";
const std::string kProtocolPrompt = "Pick a protocol:";

std::string DosDir(const std::string& path) {
    std::string s = "C:";
    for (char c : path) s += c == '/' ? '\\' : c;
    return s;
}

std::string Upper(std::string s) {
    for (char& c : s) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return s;
}

// A driver that ends at once, so that a call runs through in no time.
void QuickDriver(const NodeDir& node, int status = 0) {
    unlink((node.Path() + "/TTPROT.EXE").c_str());  // the node's is a link into tools/
    node.Write("TTPROT.EXE", "#!/bin/sh\nexit " + std::to_string(status) + "\n", true);
}

// The events of the log, each checked for its timestamp, ident and pid (0:
// the pid of the first line, one door's log).
std::vector<std::string> Events(const std::string& log, pid_t pid) {
    static const std::regex line(
        R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d quillmarrowgate\[(\d+)\]: (?:\[[^\]]*\] )?(.*)$)");
    std::vector<std::string> events;
    std::istringstream in(log);
    std::string pidText = pid > 0 ? std::to_string(pid) : "";
    for (std::string l; std::getline(in, l);) {
        std::smatch m;
        if (!std::regex_match(l, m, line)) {
            ADD_FAILURE() << "not a log line: " << l;
            continue;
        }
        if (pidText.empty()) pidText = m[1].str();
        EXPECT_EQ(m[1].str(), pidText) << l;
        events.push_back(m[2].str());
    }
    return events;
}

std::string Joined(const std::vector<std::string>& v) {
    std::string s;
    for (const auto& e : v) s += e + "\n";
    return s;
}

struct LoggedCall {
    // hangUpFirst: the caller is gone before the door starts, which the door
    // sees when it opens the line (later, only a wait that ends shows it).
    explicit LoggedCall(std::vector<std::pair<std::string, std::string>> env = {},
                        const std::function<void(NodeDir&)>& prepare = nullptr,
                        bool hangUpFirst = false) {
        if (prepare) prepare(node);
        if (hangUpFirst) caller.HangUp();
        PtyDoorOptions o = DoorWithCaller(node, caller);
        o.env.push_back({"DOOR_LOG", node.Path() + "/calls.log"});
        for (auto& kv : env) o.env.push_back(kv);
        door = std::make_unique<PtyDoor>(o);
        caller.CloseDoorEnd();
        caller.Also(door.get());
    }
    std::optional<int> End() {
        caller.WaitFor([&] { return !door->Running(); }, 15000);
        return door->WaitForExit(1000);
    }
    std::vector<std::string> Log() { return Events(node.Read("calls.log"), door->Pid()); }
    std::string Dump() {
        return "caller:\n" + caller.Screen().Dump() + "sysop:\n" + door->Screen().Dump() +
               "log:\n" + node.Read("calls.log");
    }

    NodeDir node;
    SocketCaller caller;
    std::unique_ptr<PtyDoor> door;
};
}  // namespace

TEST(CallLogTest, EveryEventOfACallInOrder) {
    LoggedCall call({}, [](NodeDir& n) { QuickDriver(n); });
    ASSERT_TRUE(call.caller.WaitForText(kQuestion)) << call.Dump();
    call.caller.Send("y");
    ASSERT_TRUE(call.caller.WaitForText(kProtocolPrompt)) << call.Dump();
    call.caller.Send("z");
    std::optional<int> code = call.End();
    ASSERT_EQ(code, std::optional<int>(0)) << call.Dump();
    const std::string& dir = call.node.Path();
    std::vector<std::string> expected = {
        "start: node directory " + DosDir(dir) + ", BBS type TRIBBS, caller Ada Lovelace, rate 38400",
        "answer: Yes",
        "protocol: Z Zmodem",
        // The file offered, as the node's door.cfg names it (upper case).
        "run: " + dir + "/TTPROT.EXE 2 38400 abc ZU " + Upper(DosDir(dir)) + "\\DEMO.BIN",
        "TTPROT.EXE (" + dir + "/TTPROT.EXE) ended with exit status 0.",
        "end: normal",
    };
    EXPECT_EQ(Joined(call.Log()), Joined(expected));
}

TEST(CallLogTest, HowTheCallEndedIsLoggedOnce) {
    struct Case {
        const char* name;
        std::function<void(NodeDir&)> prepare;  // before the door starts
        bool hangUpFirst;
        std::function<void(LoggedCall&)> atQuestion;  // nullptr: the door ends by itself
        const char* endEvent;  // a prefix when it ends in "..."
        int exitCode;
        int distinctCode;      // under DOOR_EXIT_STATUS=distinct
    };
    auto send = [](const char* bytes) { return [=](LoggedCall& c) { c.caller.Send(bytes); }; };
    auto key = [](const char* keys) { return [=](LoggedCall& c) { c.door->Send(keys); }; };
    auto signal = [](int sig) { return [=](LoggedCall& c) { c.door->Signal(sig); }; };
    auto noTimeLeft = [](NodeDir& n) {
        std::string t = n.Read("TRIBBS.SYS");
        t.replace(t.find("\r\n60\r\n"), 6, "\r\n0\r\n");
        n.Write("TRIBBS.SYS", t);
    };
    auto dropFileElsewhere = [](NodeDir& n) {
        // The drop file is read from drop/; the dialogue's own read of
        // TRIBBS.SYS in the current directory fails.
        mkdir((n.Path() + "/drop").c_str(), 0755);
        rename((n.Path() + "/TRIBBS.SYS").c_str(), (n.Path() + "/drop/TRIBBS.SYS").c_str());
        std::string cfg = n.Read("door.cfg");
        cfg.replace(cfg.find("\r\n") + 2, n.Path().size() + 1, n.Path() + "/drop/");
        n.Write("door.cfg", cfg);
    };
    auto driver = [](const char* script) {
        return [=](NodeDir& n) {
            unlink((n.Path() + "/TTPROT.EXE").c_str());
            if (*script) n.Write("TTPROT.EXE", script, true);
        };
    };
    auto lineOnCom4 = [](NodeDir& n) {
        std::string t = n.Read("TRIBBS.SYS");
        t.replace(t.find("\r\n1\r\n2\r\n"), 8, "\r\n1\r\n4\r\n");
        n.Write("TRIBBS.SYS", t);
    };
    auto protocol = [](LoggedCall& c) {
        c.caller.Send("y");
        c.caller.WaitForText("Pick a protocol");
        c.caller.Send("z");
    };
    const Case cases[] = {
        {"no at the question", nullptr, false, send("n"), "end: normal", 0, 0},
        {"the sysop's F9", nullptr, false, key(ptykeys::F9), "end: F9 by the sysop", 0, 17},
        {"Ctrl-Break", nullptr, false, key(ptykeys::CtrlC), "end: Ctrl-Break", 255, 255},
        {"termination signal", nullptr, false, signal(SIGTERM), "end: signal SIGTERM", 0, 128 + SIGTERM},
        {"hang-up signal", nullptr, false, signal(SIGHUP), "end: signal SIGHUP", 0, 128 + SIGHUP},
        {"the caller gone before the door starts", nullptr, true, nullptr, "end: carrier lost", 0, 14},
        {"no time left", noTimeLeft, false, nullptr, "end: time limit", 0, 16},
        {"TRIBBS.SYS not in the current directory", dropFileElsewhere, false, nullptr,
         "end: run-time error 2", 2, 2},
        {"a driver that fails", driver("#!/bin/sh\nexit 3\n"), false, protocol,
         "end: the transfer failed: TTPROT.EXE ended with exit status 3", 0, 13},
        {"no driver", driver(""), false, protocol, "end: the driver could not be run: TTPROT.EXE", 0, 12},
        {"a line that cannot be opened", lineOnCom4, false, nullptr,
         "end: line error: COM4 (DOOR_COM4=/nonexistent/line) cannot be used: ...", 0, 11},
        {"a configuration error", [](NodeDir& n) { n.Write("door.cfg", "NOSUCH\r\n"); }, false,
         nullptr, "end: \u25a0 Error in configuration--invalid BBS type 'NOSUCH'!", 0, 10},
    };
    for (const Case& c : cases) {
      for (bool distinct : {false, true}) {
        SCOPED_TRACE(c.name);
        SCOPED_TRACE(distinct ? "DOOR_EXIT_STATUS=distinct" : "default exit codes");
        LoggedCall call({{"DOOR_COM4", "/nonexistent/line"},
                         {"DOOR_EXIT_STATUS", distinct ? "distinct" : ""}},
                        c.prepare, c.hangUpFirst);
        if (c.atQuestion) {
            ASSERT_TRUE(call.caller.WaitForText(kQuestion)) << call.Dump();
            c.atQuestion(call);
        }
        std::optional<int> code = call.End();
        ASSERT_EQ(code, std::optional<int>(distinct ? c.distinctCode : c.exitCode)) << call.Dump();
        std::vector<std::string> events = call.Log();
        bool startedUp = c.distinctCode != 10;  // a start-up error ends before the start line
        ASSERT_GE(events.size(), startedUp ? 2u : 1u) << call.Dump();
        if (startedUp) {
            EXPECT_EQ(events.front().rfind("start: ", 0), 0u) << call.Dump();
        }
        // One end, whatever the sysop is told after it.
        std::vector<std::string> ends;
        for (const auto& e : events)
            if (e.rfind("end: ", 0) == 0) ends.push_back(e);
        std::string end = c.endEvent;
        if (end.size() > 3 && end.compare(end.size() - 3, 3, "...") == 0) {
            ASSERT_EQ(ends.size(), 1u) << call.Dump();
            EXPECT_EQ(ends[0].rfind(end.substr(0, end.size() - 3), 0), 0u) << call.Dump();
        } else {
            EXPECT_EQ(Joined(ends), Joined({end})) << call.Dump();
        }
      }
    }
}

TEST(CallLogTest, ThreeIdleMinutesEndAsInactivity) {
    std::string lib = FaketimeLibraryPath();
    if (lib.empty()) GTEST_SKIP() << "libfaketime (package faketime) is not installed";
    LoggedCall call({{"LD_PRELOAD", lib}, {"FAKETIME", "+0 x100"}});
    std::optional<int> code = call.End();
    ASSERT_EQ(code, std::optional<int>(0)) << call.Dump();
    std::vector<std::string> events = call.Log();
    ASSERT_FALSE(events.empty()) << call.Dump();
    EXPECT_EQ(events.back(), "end: inactivity") << call.Dump();
}

TEST(CallLogTest, ALogThatCannotBeWrittenNeverStopsTheCall) {
    NodeDir node;
    std::string fifo = node.Path() + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    const std::string logs[] = {
        node.Path(),                    // a directory
        node.Path() + "/no/such/file",  // a directory that is not there
        fifo,                           // a FIFO nobody reads
        "/dev/full",                    // a device that refuses every write
    };
    for (const std::string& log : logs) {
        SCOPED_TRACE(log);
        std::string received;
        HeadlessRun run = HeadlessCall(node.Path(), "n", {{"DOOR_LOG", log}}, &received);
        EXPECT_EQ(run.exitCode, std::optional<int>(0)) << run.err;
        EXPECT_NE(received.find("(Y/n): No"), std::string::npos) << received;
    }
}

// A log past the file-size limit (RLIMIT_FSIZE) cannot grow: each write
// fails and is skipped, the call goes on, and the door is never killed by
// SIGXFSZ (on a pty, that would leave the sysop's terminal raw on the
// alternate screen). The programs the door runs get the signal's default:
// a driver that writes past the limit is ended by it, as it would be
// without the door.
TEST(CallLogTest, ALogPastTheFileSizeLimitIsSkipped) {
    const std::string limited = "ulimit -f 1 && exec \"$0\" \"$@\"";  // 512 bytes
    {
        SCOPED_TRACE("headless, through to the driver");
        NodeDir node;
        unlink((node.Path() + "/TTPROT.EXE").c_str());
        node.Write("TTPROT.EXE", "#!/bin/sh\nhead -c 100000 /dev/zero > big\necho $? > status\n", true);
        node.Write("calls.log", std::string(4096, 'x') + "\n");
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
        ASSERT_EQ(write(sv[0], "yz", 2), 2);
        PtyDoorOptions o;
        o.program = "/bin/sh";
        o.args = {"-c", limited, QMG_BINARY, "door.cfg"};
        o.cwd = node.Path();
        o.env = {{"DOOR_COM2", "fd:3"}, {"DOOR_LOG", node.Path() + "/calls.log"}};
        o.fds = {{sv[1], 3}};
        HeadlessRun run = RunWithoutTerminal(o);
        close(sv[1]);
        std::string received = ReadFd(sv[0], SIZE_MAX);
        close(sv[0]);
        EXPECT_EQ(run.exitCode, std::optional<int>(0)) << run.err;
        EXPECT_NE(received.find("Activating protocol"), std::string::npos) << received;
        EXPECT_EQ(node.Read("status"), std::to_string(128 + SIGXFSZ) + "\n") << "the driver's SIGXFSZ";
        EXPECT_EQ(node.Read("calls.log"), std::string(4096, 'x') + "\n");
    }
    {
        SCOPED_TRACE("a local logon on the sysop's terminal");
        NodeDir node;
        node.Write("calls.log", std::string(4096, 'x') + "\n");
        PtyDoorOptions o;
        o.program = "/bin/sh";
        o.args = {"-c", limited, QMG_BINARY, "door.cfg", "/L"};
        o.cwd = node.Path();
        o.env = {{"DOOR_LOG", node.Path() + "/calls.log"}};
        PtyDoor door(o);
        ASSERT_TRUE(door.WaitForText("enter your name")) << door.Screen().Dump();
        door.Send("Ada\r");
        ASSERT_TRUE(door.WaitForText("(Y/n)")) << door.Screen().Dump();
        door.Send("n");
        EXPECT_EQ(door.WaitForExit(), std::optional<int>(0)) << door.Screen().Dump();
        EXPECT_FALSE(door.Screen().AltScreen()) << "still on the alternate screen";
        EXPECT_EQ(door.Modes().c_lflag, door.StartModes().c_lflag) << "the terminal left raw";
    }
}

namespace {
// Runs the node's door headless with the caller's keys already in the line,
// in a mount namespace of its own where /dev/log is a datagram socket that
// this test reads, as syslogd's would be. Returns the datagrams, or nullopt
// when this machine allows no such namespace.
std::optional<std::vector<std::string>> SystemLogOfACall(const NodeDir& node, const char* keys) {
    int sv[2], result[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0 || pipe(result) != 0) return std::nullopt;
    if (write(sv[0], keys, std::strlen(keys)) < 0) return std::nullopt;
    uid_t uid = getuid();
    gid_t gid = getgid();
    pid_t harness = fork();
    if (harness == 0) {
        close(result[0]);
        auto say = [&](const std::string& s) {
            std::string line = s + "\n";
            ssize_t ignored = write(result[1], line.data(), line.size());
            (void)ignored;
        };
        if (unshare(CLONE_NEWNS) != 0) {
            // Not privileged: a user namespace of our own gives the right.
            if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) _exit(3);
            std::ofstream("/proc/self/setgroups") << "deny";
            std::ofstream("/proc/self/uid_map") << "0 " << uid << " 1";
            std::ofstream("/proc/self/gid_map") << "0 " << gid << " 1";
        }
        int null = open("/dev/null", O_RDWR);
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", "/dev", "tmpfs", 0, "mode=0755") != 0)
            _exit(3);
        int log = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr = {};
        addr.sun_family = AF_UNIX;
        std::strcpy(addr.sun_path, "/dev/log");
        if (log < 0 || bind(log, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) _exit(4);
        pid_t door = fork();
        if (door == 0) {
            setsid();
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
            dup2(sv[1], 3);
            if (chdir(node.Path().c_str()) != 0) _exit(120);
            setenv("DOOR_COM2", "fd:3", 1);
            unsetenv("DOOR_LOG");
            execl(QMG_BINARY, QMG_BINARY, "door.cfg", static_cast<char*>(nullptr));
            _exit(127);
        }
        say("pid " + std::to_string(door));
        for (bool ended = false;;) {
            pollfd p = {log, POLLIN, 0};
            if (poll(&p, 1, 100) > 0) {
                char buf[2048];
                ssize_t n = recv(log, buf, sizeof buf, 0);
                if (n > 0) say(std::string(buf, static_cast<size_t>(n)));
                continue;
            }
            if (ended) break;
            int status;
            ended = waitpid(door, &status, WNOHANG) == door;  // one more quiet turn to drain
        }
        _exit(0);
    }
    close(result[1]);
    close(sv[1]);
    std::string all;
    char buf[4096];
    for (ssize_t n; (n = read(result[0], buf, sizeof buf)) > 0;) all.append(buf, static_cast<size_t>(n));
    close(result[0]);
    close(sv[0]);
    int status = 0;
    waitpid(harness, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) == 3) return std::nullopt;
    std::vector<std::string> lines;
    std::istringstream in(all);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}
}  // namespace

// Each line under the door's ident and the node it names, a failure at a
// warning's or an error's priority (facility user: <14> info, <12> warning,
// <11> error).
TEST(CallLogTest, TheSystemLogHasEveryEventUnderItsIdent) {
    const std::regex entry(
        R"(^<(\d+)>\w{3} [ \d]\d \d\d:\d\d:\d\d quillmarrowgate\[(\d+)\]: \[([^\]]*)\] (.*)$)");
    for (bool fails : {false, true}) {
        SCOPED_TRACE(fails ? "a driver that fails" : "no at the question");
        NodeDir node;
        if (fails) QuickDriver(node, 3);
        std::optional<std::vector<std::string>> got = SystemLogOfACall(node, fails ? "yz" : "n");
        if (!got) GTEST_SKIP() << "no mount namespace for a /dev/log of the test's own here";
        ASSERT_FALSE(got->empty());
        ASSERT_EQ(got->front().rfind("pid ", 0), 0u);
        std::string pid = got->front().substr(4);
        std::vector<std::string> events;
        for (size_t i = 1; i < got->size(); ++i) {
            std::smatch m;
            ASSERT_TRUE(std::regex_match((*got)[i], m, entry)) << (*got)[i];
            EXPECT_EQ(m[2].str(), pid);
            EXPECT_EQ(m[3].str(), "node 1, door.cfg, drop " + node.Path() + "/\\, caller Ada Lovelace");
            events.push_back("<" + m[1].str() + ">" + m[4].str());
        }
        std::string dir = "C:";
        for (char c : node.Path()) dir += c == '/' ? '\\' : c;
        std::string start = "<14>start: node directory " + dir + ", BBS type TRIBBS, caller Ada Lovelace, rate 38400";
        if (!fails) {
            EXPECT_EQ(Joined(events), Joined({start, "<14>answer: No", "<14>end: normal"}));
            continue;
        }
        ASSERT_GE(events.size(), 3u) << Joined(events);
        EXPECT_EQ(events.front(), start);
        EXPECT_EQ(events[events.size() - 2].rfind("<12>TTPROT.EXE (", 0), 0u) << Joined(events);
        EXPECT_EQ(events.back(), "<11>end: the transfer failed: TTPROT.EXE ended with exit status 3");
    }
}

// A shared node directory is where someone may plant what DOOR_LOG names:
// the door appends only to a regular file it opened itself, never through a
// link, and makes a missing one for the sysop's group to read. A log it
// refuses is skipped and the call goes on.
TEST(CallLogTest, TheLogIsOnlyARegularFileNeverReachedThroughALink) {
    struct Target {
        std::string log;                       // what DOOR_LOG names
        std::function<std::string()> reached;  // what of the door's lines arrived there
    };
    struct Case {
        const char* name;
        std::function<Target(const NodeDir&)> make;
        unsigned mode;  // of the log the door wrote; 0: refused
    };
    auto file = [](const std::string& path) {
        return [path] {
            std::ifstream in(path, std::ios::binary);
            return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        };
    };
    // Reads what is there and closes fd (and other, when given).
    auto drain = [](int fd, int other) {
        return [fd, other] {
            std::string got;
            char buf[4096];
            fcntl(fd, F_SETFL, O_NONBLOCK);
            for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
            close(fd);
            if (other >= 0) close(other);
            return got;
        };
    };
    const Case cases[] = {
        {"a regular file",
         [&](const NodeDir& n) {
             n.Write("calls.log", "");
             chmod((n.Path() + "/calls.log").c_str(), 0600);  // the sysop's own choice stays
             return Target{n.Path() + "/calls.log", file(n.Path() + "/calls.log")};
         },
         0600},
        {"a file not there yet",
         [&](const NodeDir& n) { return Target{n.Path() + "/calls.log", file(n.Path() + "/calls.log")}; },
         0640},
        {"a link to another file",
         [&](const NodeDir& n) {
             n.Write("victim", "");
             EXPECT_EQ(symlink((n.Path() + "/victim").c_str(), (n.Path() + "/calls.log").c_str()), 0);
             return Target{n.Path() + "/calls.log", file(n.Path() + "/victim")};
         },
         0},
        {"a link to a file not there yet",
         [&](const NodeDir& n) {
             EXPECT_EQ(symlink((n.Path() + "/made").c_str(), (n.Path() + "/calls.log").c_str()), 0);
             return Target{n.Path() + "/calls.log", [p = n.Path() + "/made"] {
                               return access(p.c_str(), F_OK) == 0 ? std::string("made") : std::string();
                           }};
         },
         0},
        {"a FIFO someone reads",
         [&](const NodeDir& n) {
             std::string fifo = n.Path() + "/calls.log";
             EXPECT_EQ(mkfifo(fifo.c_str(), 0644), 0);
             return Target{fifo, drain(open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC), -1)};
         },
         0},
        {"a terminal",
         [&](const NodeDir&) {
             int master = -1, slave = -1;
             char name[64] = "";
             EXPECT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
             return Target{name, drain(master, slave)};
         },
         0},
        {"a directory",
         [&](const NodeDir& n) {
             EXPECT_EQ(mkdir((n.Path() + "/calls.log").c_str(), 0755), 0);
             return Target{n.Path() + "/calls.log", [] { return std::string(); }};
         },
         0},
    };
    mode_t umaskBefore = umask(022);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NodeDir node;
        Target target = c.make(node);
        std::string received;
        HeadlessRun run = HeadlessCall(node.Path(), "n", {{"DOOR_LOG", target.log}}, &received);
        std::string reached = target.reached();
        EXPECT_EQ(run.exitCode, std::optional<int>(0)) << run.err;
        EXPECT_NE(received.find("(Y/n): No"), std::string::npos) << received;
        if (c.mode) {
            std::vector<std::string> events = Events(reached, 0);
            ASSERT_FALSE(events.empty());
            EXPECT_EQ(events.back(), "end: normal");
            struct stat st;
            ASSERT_EQ(lstat(target.log.c_str(), &st), 0);
            EXPECT_TRUE(S_ISREG(st.st_mode));
            EXPECT_EQ(st.st_mode & 07777, c.mode);
        } else {
            EXPECT_EQ(reached, "");
        }
    }
    umask(umaskBefore);
}

// Bytes that a drop file or a directory name brings in reach the log and the
// sysop's messages never as they are, for a terminal acts on C1 codes (0x9B
// is an 8-bit CSI) as on ESC: host text (paths) stays as it is only where it
// is well-formed UTF-8 without control characters, else it is escaped; the
// door's own text (code page 437) shows its glyphs. The node directory's name
// ends in the bytes, and TRIBBS.SYS line 15 holds them.
TEST(CallLogTest, OutsideBytesReachTheLogAndTheSysopEscapedOrAsGlyphs) {
    struct Case {
        const char* name;
        std::string bytes;
        std::string host;  // as a path shows them
        std::string door;  // as the door's text shows them
    } cases[] = {
        {"an 8-bit CSI", "\x9B", "\\x9B", "\u00A2"},
        {"NEL", "\x85", "\\x85", "\u00E0"},
        {"ESC", "\x1B", "\\x1B", "\\x1B"},
        {"a CSI in UTF-8", "\xC2\x9B", "\\xC2\\x9B", "\u252C\u00A2"},
        {"a UTF-8 name", "Gr\xC3\xBC\xC3\x9F", "Gr\xC3\xBC\xC3\x9F", "Gr\u251C\u255D\u251C\u0192"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NodeDir node;
        const std::string sub = "n" + c.bytes, dir = node.Path() + "/" + sub;
        ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
        node.Write(sub + "/door.cfg", "TRIBBS\r\n" + dir + "/\r\n\r\n\r\n0\r\nC:\\FILES\\DEMO.ZIP\r\nQ\r\nP\r\n");
        std::string tribbs = node.Read("TRIBBS.SYS");
        tribbs.replace(tribbs.find("\r\nabc\r\n"), 7, "\r\nx" + c.bytes + "\r\n");
        node.Write(sub + "/TRIBBS.SYS", tribbs);
        node.Write(sub + "/TTPROT.EXE", "#!/bin/sh\nexit 3\n", true);

        HeadlessRun run = HeadlessCall(dir, "yz", {{"DOOR_LOG", node.Path() + "/calls.log"}});
        ASSERT_EQ(run.exitCode, std::optional<int>(0)) << run.err;
        const std::string log = node.Read("calls.log");
        const std::string driver = node.Path() + "/n" + c.host + "/TTPROT.EXE";
        const std::string ended = "TTPROT.EXE (" + driver + ") ended with exit status 3.";
        EXPECT_EQ(Joined(Events(log, 0)),
                  Joined({"start: node directory " + DosDir(node.Path()) + "\\n" + c.door +
                              ", BBS type TRIBBS, caller Ada Lovelace, rate 38400",
                          "answer: Yes", "protocol: Z Zmodem",
                          "run: " + driver + " 2 38400 x" + c.door + " ZU C:\\FILES\\DEMO.ZIP", ended,
                          "end: the transfer failed: TTPROT.EXE ended with exit status 3"}));
        EXPECT_NE(run.err.find("quillmarrowgate: " + ended + "\n"), std::string::npos) << run.err;
        if (c.host != c.bytes) {
            EXPECT_EQ(log.find(c.bytes), std::string::npos) << log;
            EXPECT_EQ(run.err.find(c.bytes), std::string::npos) << run.err;
        }

        // The same call with a sysop's terminal: the message after the end.
        SocketCaller caller;
        PtyDoorOptions o = DoorWithCaller(node, caller);
        o.cwd = dir;
        caller.Send("yz");
        PtyDoor door(o);
        caller.CloseDoorEnd();
        caller.Also(&door);
        ASSERT_EQ(door.WaitForExit(), std::optional<int>(0)) << door.Screen().Dump();
        const std::string& out = door.Output();
        const std::string parting = out.substr(out.rfind("\x1b[?1049l"));
        EXPECT_NE(parting.find("quillmarrowgate: " + ended + "\r\n"), std::string::npos) << parting;
    }
}
