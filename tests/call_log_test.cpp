// The call log of the real door: one line per event in the DOOR_LOG file
// (a local timestamp, the ident and the door's process id before each),
// every way a call ends, and a log that cannot be written, which never stops
// a call. The caller is a socket pair on COM2, the sysop's terminal a pty.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <glob.h>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/fault_caller.h"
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

std::string FaketimeLibrary() {
    for (const char* pattern :
         {"/usr/lib/*/faketime/libfaketimeMT.so.1", "/usr/lib/faketime/libfaketimeMT.so.1"}) {
        glob_t g;
        std::string found;
        if (glob(pattern, 0, nullptr, &g) == 0 && g.gl_pathc > 0) found = g.gl_pathv[0];
        globfree(&g);
        if (!found.empty()) return found;
    }
    return "";
}

// A driver that ends at once, so that a call runs through in no time.
void QuickDriver(const NodeDir& node, int status = 0) {
    unlink((node.Path() + "/TTPROT.EXE").c_str());  // the node's is a link into tools/
    node.Write("TTPROT.EXE", "#!/bin/sh\nexit " + std::to_string(status) + "\n", true);
}

// The events of the log, each checked for its timestamp, ident and pid.
std::vector<std::string> Events(const std::string& log, pid_t pid) {
    static const std::regex line(
        R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d quillmarrowgate\[(\d+)\]: (.*)$)");
    std::vector<std::string> events;
    std::istringstream in(log);
    for (std::string l; std::getline(in, l);) {
        std::smatch m;
        if (!std::regex_match(l, m, line)) {
            ADD_FAILURE() << "not a log line: " << l;
            continue;
        }
        EXPECT_EQ(m[1].str(), std::to_string(pid)) << l;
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
    explicit LoggedCall(std::vector<std::pair<std::string, std::string>> env = {},
                        const std::function<void(NodeDir&)>& prepare = nullptr) {
        if (prepare) prepare(node);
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
        const char* endEvent;
        int exitCode;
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
    const Case cases[] = {
        {"no at the question", nullptr, false, send("n"), "end: normal", 0},
        {"the sysop's F9", nullptr, false, key(ptykeys::F9), "end: F9 by the sysop", 0},
        {"Ctrl-Break", nullptr, false, key(ptykeys::CtrlC), "end: Ctrl-Break", 255},
        {"termination signal", nullptr, false, signal(SIGTERM), "end: signal SIGTERM", 0},
        {"hang-up signal", nullptr, false, signal(SIGHUP), "end: signal SIGHUP", 0},
        {"carrier gone before the question", nullptr, true, nullptr, "end: carrier lost", 0},
        {"no time left", noTimeLeft, false, nullptr, "end: time limit", 0},
        {"TRIBBS.SYS not in the current directory", dropFileElsewhere, false, nullptr,
         "end: run-time error 2", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoggedCall call({}, c.prepare);
        if (c.hangUpFirst) call.caller.HangUp();
        if (c.atQuestion) {
            ASSERT_TRUE(call.caller.WaitForText(kQuestion)) << call.Dump();
            c.atQuestion(call);
        }
        std::optional<int> code = call.End();
        ASSERT_EQ(code, std::optional<int>(c.exitCode)) << call.Dump();
        std::vector<std::string> events = call.Log();
        ASSERT_GE(events.size(), 2u) << call.Dump();
        EXPECT_EQ(events.front().rfind("start: ", 0), 0u) << call.Dump();
        // One end, whatever the sysop is told after it.
        std::vector<std::string> ends;
        for (const auto& e : events)
            if (e.rfind("end: ", 0) == 0) ends.push_back(e);
        EXPECT_EQ(Joined(ends), Joined({c.endEvent})) << call.Dump();
    }
}

TEST(CallLogTest, ThreeIdleMinutesEndAsInactivity) {
    std::string lib = FaketimeLibrary();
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
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
        ASSERT_EQ(write(sv[0], "n", 1), 1);  // the answer, waiting in the line
        PtyDoorOptions o;
        o.args = {"door.cfg"};
        o.cwd = node.Path();
        o.env = {{"DOOR_COM2", "fd:3"}, {"DOOR_LOG", log}};
        o.fds = {{sv[1], 3}};
        HeadlessRun run = RunWithoutTerminal(o);
        close(sv[1]);
        std::string received;
        char buf[4096];
        fcntl(sv[0], F_SETFL, O_NONBLOCK);
        for (ssize_t n; (n = read(sv[0], buf, sizeof buf)) > 0;) received.append(buf, n);
        close(sv[0]);
        EXPECT_EQ(run.exitCode, std::optional<int>(0)) << run.err;
        EXPECT_NE(received.find("(Y/n): No"), std::string::npos) << received;
    }
}
