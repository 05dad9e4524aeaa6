// The real door and the programs it runs when the door's own end comes
// first: a driver that ignores the hang-up it is sent is killed after a
// grace period, a driver whose door is killed outright goes with it, and a
// door that crashes gives the sysop's terminal back before the signal takes
// its course.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "support/fault_caller.h"
#include "support/now_ms.h"
#include "support/pty_door.h"

namespace {
const std::string kQuestion = "Download the demo (Y/n):";

struct DriverCall {
    explicit DriverCall(const std::string& driver) {
        unlink((node.Path() + "/TTPROT.EXE").c_str());  // the node's is a link into tools/
        node.Write("TTPROT.EXE", driver, true);
        door = std::make_unique<PtyDoor>(DoorWithCaller(node, caller));
        caller.CloseDoorEnd();
        caller.Also(door.get());
    }
    // Through the dialogue until the driver runs; returns it.
    pid_t Driver() {
        pid_t driver = -1;
        if (!caller.WaitForText(kQuestion)) return -1;
        caller.Send("y");
        if (!caller.WaitForText("Pick a protocol")) return -1;
        caller.Send("z");
        caller.WaitFor([&] { return (driver = StartedDriver(door->Pid(), node)) > 0; });
        return driver;
    }
    std::string Dump() { return "caller:\n" + caller.Screen().Dump() + "sysop:\n" + door->Screen().Dump(); }

    NodeDir node;
    SocketCaller caller;
    std::unique_ptr<PtyDoor> door;
};

// The door's text and modes gone from the terminal, as they came.
void ExpectTerminalGivenBack(PtyDoor& door) {
    EXPECT_FALSE(door.Screen().AltScreen()) << "still on the alternate screen";
    EXPECT_TRUE(door.Screen().CursorVisible()) << "cursor left hidden";
    termios now = door.Modes();
    const termios& before = door.StartModes();
    EXPECT_EQ(now.c_lflag, before.c_lflag) << "local modes (echo, canonical input) not restored";
    EXPECT_EQ(now.c_iflag, before.c_iflag) << "input modes not restored";
    EXPECT_EQ(now.c_oflag, before.c_oflag) << "output modes not restored";
    EXPECT_EQ(now.c_cc[VQUIT], before.c_cc[VQUIT]);
}
}  // namespace

TEST(ProgramEndTest, AfterAnEndSignalTheDriverIsHungUpAndKilledIfItStays) {
    struct Case {
        const char* name;
        const char* driver;
        const char* said;  // what the sysop is told of the driver's end
    };
    const Case cases[] = {
        // Ignored signals stay ignored across exec: sleep never hears it.
        {"ignores the hang-up", "#!/bin/sh\necho yes > started\ntrap '' HUP\nexec sleep 60\n",
         "was killed: it was still running 3 s after the hang-up the door's end sent it."},
        {"ends on the hang-up",
         "#!/bin/sh\ntrap 'echo hup > heard; exit 5' HUP\necho yes > started\n"
         "while :; do sleep 0.05; done\n",
         "ended with exit status 5."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DriverCall call(c.driver);
        pid_t driver = call.Driver();
        ASSERT_GT(driver, 0) << call.Dump();
        call.door->Signal(SIGTERM);
        // The grace period is a few seconds; 15 s is only the test's bound.
        bool ended = call.caller.WaitFor([&] { return !call.door->Running(); }, 15000);
        if (!ended) kill(driver, SIGKILL);
        ASSERT_TRUE(ended) << "the door waits for its driver for ever\n" << call.Dump();
        EXPECT_EQ(call.door->WaitForExit(1000), std::optional<int>(0));
        EXPECT_TRUE(call.caller.WaitFor([&] { return ProcessGone(driver); }, 3000));
        EXPECT_NE(call.door->Output().find(c.said), std::string::npos) << call.door->Output();
        if (std::string(c.name) == "ends on the hang-up") {
            EXPECT_EQ(call.node.Read("heard"), "hup\n");
        }
        EXPECT_TRUE(call.caller.WaitForEof(3000)) << "the caller's line is still open";
    }
}

TEST(ProgramEndTest, ADoorKilledOutrightTakesItsDriverAndTheCallersLineAlong) {
    // Deaf to the hang-up that the terminal's end sends its session.
    DriverCall call("#!/bin/sh\necho yes > started\ntrap '' HUP\nexec sleep 60\n");
    pid_t driver = call.Driver();
    ASSERT_GT(driver, 0) << call.Dump();
    call.door->Signal(SIGKILL);
    bool gone = call.caller.WaitFor([&] { return ProcessGone(driver); }, 5000);
    if (!gone) kill(driver, SIGKILL);
    EXPECT_TRUE(gone) << "the driver outlived its door";
    EXPECT_TRUE(call.caller.WaitForEof(3000)) << "the caller's line is still held open";
}

namespace {
// A core file in dir, the way the kernel names it here ("core", "core.PID"),
// or false when this machine writes cores elsewhere (a pipe to a collector)
// or not at all; then only the exit status can show the signal's course.
bool CoresLandInTheWorkingDirectory() {
#if defined(__SANITIZE_ADDRESS__)
    return false;  // AddressSanitizer turns core dumps off in the door
#endif
    std::ifstream in("/proc/sys/kernel/core_pattern");
    std::string pattern;
    std::getline(in, pattern);
    rlimit r;
    return getrlimit(RLIMIT_CORE, &r) == 0 && r.rlim_max != 0 &&
           (pattern == "core" || pattern == "core.%p");
}

bool HasCore(const std::string& dir) {
    DIR* d = opendir(dir.c_str());
    bool found = false;
    while (dirent* e = d ? readdir(d) : nullptr)
        if (std::string(e->d_name).rfind("core", 0) == 0) found = true;
    if (d) closedir(d);
    return found;
}
}  // namespace

namespace {
// Every signal whose default ends the process and that the door does not
// act on itself, with whether that default dumps core (signal(7)).
struct Fatal {
    int sig;
    bool core;
};
std::vector<Fatal> FatalSignals() {
    std::vector<Fatal> all = {
        {SIGQUIT, true},   {SIGILL, true},   {SIGTRAP, true},    {SIGABRT, true},  {SIGBUS, true},
        {SIGFPE, true},    {SIGUSR1, false}, {SIGSEGV, true},    {SIGUSR2, false}, {SIGALRM, false},
        {SIGSTKFLT, false}, {SIGIO, false},  {SIGXCPU, true},    {SIGVTALRM, false}, {SIGPROF, false},
        {SIGPWR, false},   {SIGSYS, true},   {SIGRTMIN, false},  {SIGRTMAX, false},
    };
    return all;
}

std::string SignalName(int sig) {
    if (sig >= SIGRTMIN && sig <= SIGRTMAX) return "SIGRT" + std::to_string(sig);
    const char* name = sigabbrev_np(sig);
    return std::string("SIG") + (name ? name : "?");
}
}  // namespace

// Whatever signal ends the door, the sysop's terminal is given back first,
// then the signal takes its own course (core dump and exit status).
TEST(ProgramEndTest, ACrashGivesTheTerminalBackAndTheSignalTakesItsCourse) {
    // The core dump as without the handler, where this machine writes cores
    // into the working directory (the node's, removed afterwards).
    bool cores = CoresLandInTheWorkingDirectory();
    rlimit saved;
    getrlimit(RLIMIT_CORE, &saved);
    rlimit limit = {cores ? saved.rlim_max : 0, saved.rlim_max};
    setrlimit(RLIMIT_CORE, &limit);
    // One door a signal, all at once.
    struct Door {
        Fatal fatal;
        std::unique_ptr<NodeDir> node;
        std::unique_ptr<PtyDoor> door;
    };
    std::vector<Door> doors;
    for (const Fatal& f : FatalSignals()) {
        Door d{f, std::make_unique<NodeDir>(), nullptr};
        PtyDoorOptions o;
        o.args = {"door.cfg", "/L"};
        o.cwd = d.node->Path();
        d.door = std::make_unique<PtyDoor>(o);
        doors.push_back(std::move(d));
    }
    for (Door& d : doors) {
        SCOPED_TRACE(SignalName(d.fatal.sig));
        ASSERT_TRUE(d.door->WaitForText("enter your name")) << d.door->Screen().Dump();
        d.door->Send("Ada\r");
    }
    for (Door& d : doors) {
        SCOPED_TRACE(SignalName(d.fatal.sig));
        ASSERT_TRUE(d.door->WaitForText("(Y/n)")) << d.door->Screen().Dump();
        ASSERT_TRUE(d.door->Screen().AltScreen());
        d.door->Signal(d.fatal.sig);
    }
    for (Door& d : doors) {
        SCOPED_TRACE(SignalName(d.fatal.sig));
        EXPECT_EQ(d.door->WaitForExit(), std::optional<int>(128 + d.fatal.sig)) << d.door->Screen().Dump();
        ExpectTerminalGivenBack(*d.door);
        if (cores) {
            EXPECT_EQ(HasCore(d.node->Path()), d.fatal.core) << "a core dump as the signal's default makes";
        }
    }
    setrlimit(RLIMIT_CORE, &saved);
}

// The caller's line gets its modes back from a crash too: a pty the door
// set raw (here one handed over as fd:3, the door with a sysop's screen on
// a pty of its own) is cooked and echoing again after the signal.
TEST(ProgramEndTest, ACrashGivesTheCallersTerminalLineItsModesBack) {
    for (int sig : {SIGSEGV, SIGUSR1, SIGXCPU}) {
        SCOPED_TRACE(SignalName(sig));
        NodeDir node;
        int master = -1, slave = -1;
        termios modes = ShellTerminalModes();
        ASSERT_EQ(openpty(&master, &slave, nullptr, &modes, nullptr), 0);
        fcntl(master, F_SETFD, FD_CLOEXEC);
        fcntl(slave, F_SETFD, FD_CLOEXEC);
        PtyDoorOptions o;
        o.args = {"door.cfg"};
        o.cwd = node.Path();
        o.env = {{"DOOR_COM2", "fd:3"}};
        o.fds = {{slave, 3}};
        PtyDoor door(o);
        std::string seen = ReadLineUntil(door, master, "(Y/n):");
        ASSERT_NE(seen.find("(Y/n):"), std::string::npos) << seen;
        termios during{};
        tcgetattr(slave, &during);
        ASSERT_FALSE(during.c_lflag & ICANON) << "the line is raw for the call";
        door.Signal(sig);
        EXPECT_EQ(door.WaitForExit(), std::optional<int>(128 + sig));
        termios after{};
        tcgetattr(slave, &after);
        EXPECT_EQ(after.c_lflag, modes.c_lflag) << "local modes (echo, canonical input) not restored";
        EXPECT_EQ(after.c_iflag, modes.c_iflag);
        EXPECT_EQ(after.c_oflag, modes.c_oflag);
        close(master);
        close(slave);
    }
}

namespace {
// The end the call log names: the text after "end: " on its one end line.
std::string LoggedEnd(const std::string& log) {
    std::string end;
    size_t at = 0;
    for (size_t found; (found = log.find("] end: ", at)) != std::string::npos; at = found + 1)
        end = log.substr(found + 2, log.find('\n', found) - found - 2);
    return end;
}
}  // namespace

// Synchronet's Standard I/O mode: the door on a pty that is its controlling
// terminal and its standard input and output (DOOR_COM2=stdio), the driver
// behind the door's relay. The caller hangs up in mid-transfer: Synchronet
// stops reading the pty and sends the door a hang-up (or a termination).
// The door ends within a second, whatever it could not send, and says so.
TEST(ProgramEndTest, AnEndSignalInMidTransferEndsTheDoorThoughNobodyReadsTheLine) {
    for (int sig : {SIGHUP, SIGTERM}) {
        SCOPED_TRACE(SignalName(sig));
        NodeDir node;
        unlink((node.Path() + "/TTPROT.EXE").c_str());
        node.Write("TTPROT.EXE", "#!/bin/sh\necho yes > started\nexec yes 0123456789abcdef0123456789abcdef\n", true);
        PtyDoorOptions o;
        o.args = {"door.cfg"};
        o.cwd = node.Path();
        o.env = {{"DOOR_COM2", "stdio"}, {"DOOR_LOG", node.Path() + "/calls.log"}};
        o.sessionLeader = true;
        PtyDoor door(o);
        ASSERT_TRUE(door.WaitForText(kQuestion)) << door.Screen().Dump();
        door.Send("y");
        ASSERT_TRUE(door.WaitForText("Pick a protocol")) << door.Screen().Dump();
        door.Send("z");
        pid_t driver = -1;
        ASSERT_TRUE(door.WaitFor([&] { return (driver = StartedDriver(door.Pid(), node)) > 0; }))
            << node.Read("calls.log");
        // Nobody reads the pty from here on: wait until the relay has filled
        // it (what waits on the master side stops growing), not for a time.
        int queued = -1;
        for (int64_t end = NowMs() + 5000; NowMs() < end;) {
            int now = 0;
            ioctl(door.MasterFd(), FIONREAD, &now);
            if (now > 0 && now == queued) break;
            queued = now;
            usleep(50000);
        }
        ASSERT_GT(queued, 0) << "the relay sent nothing to the pty";
        int64_t sent = NowMs();
        kill(door.Pid(), sig);
        bool gone = false;
        while (!gone && NowMs() - sent < 3000) {
            usleep(10000);
            gone = ProcessGone(door.Pid());
        }
        int64_t took = NowMs() - sent;
        ASSERT_TRUE(gone) << "the door is held by a line nobody reads\n" << node.Read("calls.log");
        EXPECT_LT(took, 1000);
        EXPECT_EQ(door.WaitForExit(1000), std::optional<int>(0));
        EXPECT_TRUE(ProcessGone(driver)) << "the driver outlived its door";
        EXPECT_EQ(LoggedEnd(node.Read("calls.log")), "end: signal " + SignalName(sig)) << node.Read("calls.log");
    }
}

namespace {
// The door of a node as a BBS daemon starts it: no terminal at all (a
// session of its own, so nothing hangs up what the door leaves behind),
// the caller's line on descriptor 3.
struct DaemonCall {
    explicit DaemonCall(const std::string& driver) {
        unlink((node.Path() + "/TTPROT.EXE").c_str());
        node.Write("TTPROT.EXE", driver, true);
        pid = fork();
        if (pid == 0) {
            setsid();
            int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
            if (caller.DoorEnd() == 3) fcntl(3, F_SETFD, 0);
            else dup2(caller.DoorEnd(), 3);
            if (chdir(node.Path().c_str()) != 0) _exit(120);
            setenv("DOOR_COM2", "fd:3", 1);
            execl(QMG_BINARY, QMG_BINARY, "door.cfg", static_cast<char*>(nullptr));
            _exit(127);
        }
        caller.CloseDoorEnd();
    }
    ~DaemonCall() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    std::optional<int> WaitForExit(int ms) {
        std::optional<int> code;
        caller.WaitFor([&] {
            int status;
            if (waitpid(pid, &status, WNOHANG) != pid) return false;
            pid = -1;
            code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return true;
        }, ms);
        return code;
    }
    NodeDir node;
    SocketCaller caller;
    pid_t pid = -1;
};
}  // namespace

// A driver started through a wrapper that does not exec (a shell script
// that runs sz and waits) is a process group of its own, and every end of
// the door that the door sees takes the whole group along: its end signal,
// a crash, and the wrapper's own end, after which what it left behind would
// still hold the caller's line.
TEST(ProgramEndTest, EveryEndTakesTheDriversWholeProcessGroupAlong) {
    struct Case {
        const char* name;
        const char* driver;
        int signal;    // sent to the door once the driver runs (0: none)
        int exitCode;  // the door's
    };
    const char* wrapper = "#!/bin/sh\necho $$ > started\nsleep 60\necho done > ended\n";
    const Case cases[] = {
        {"the wrapper's child, at a termination", wrapper, SIGTERM, 0},
        {"the wrapper's child, at a hang-up", wrapper, SIGHUP, 0},
        {"the wrapper's child, at a crash", wrapper, SIGSEGV, 128 + SIGSEGV},
        {"a job the driver left behind, at its end",
         "#!/bin/sh\nsleep 60 &\necho $! > left\nwhile [ ! -e go ]; do sleep 0.02; done\n", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DaemonCall call(c.driver);
        ASSERT_TRUE(call.caller.WaitForText(kQuestion)) << call.caller.Screen().Dump();
        call.caller.Send("y");
        ASSERT_TRUE(call.caller.WaitForText("Pick a protocol")) << call.caller.Screen().Dump();
        call.caller.Send("z");
        pid_t inner = -1;
        if (!c.signal) {
            // The driver ends by itself, once the test has seen what it left.
            ASSERT_TRUE(call.caller.WaitFor([&] { return !call.node.Read("left").empty(); }));
            inner = std::atoi(call.node.Read("left").c_str());
            call.node.Write("go", "");
            EXPECT_EQ(call.WaitForExit(5000), std::optional<int>(0));
        } else {
            pid_t wrapperPid = -1;
            ASSERT_TRUE(call.caller.WaitFor([&] {
                wrapperPid = std::atoi(call.node.Read("started").c_str());
                std::vector<pid_t> kids = wrapperPid > 0 ? ChildrenOf(wrapperPid) : std::vector<pid_t>{};
                if (!kids.empty()) inner = kids[0];
                return inner > 0;
            }));
            kill(call.pid, c.signal);
            EXPECT_EQ(call.WaitForExit(5000), std::optional<int>(c.exitCode));
            EXPECT_TRUE(call.caller.WaitFor([&] { return ProcessGone(wrapperPid); }, 3000));
        }
        ASSERT_GT(inner, 0);
        bool gone = call.caller.WaitFor([&] { return ProcessGone(inner); }, 3000);
        if (!gone) kill(inner, SIGKILL);
        EXPECT_TRUE(gone) << "the driver's own child outlived it and the door";
        EXPECT_TRUE(call.caller.WaitForEof(3000)) << "the caller's line is still held open";
    }
}

// In a group of its own the driver is in the background of the sysop's
// terminal, but the sysop's Ctrl-C there still reaches it, as it did when it
// shared the door's group; the door itself goes on (the Ctrl-C was the
// driver's).
TEST(ProgramEndTest, TheSysopsCtrlCStillReachesTheDriver) {
    DriverCall call("#!/bin/sh\ntrap 'echo int > heard; exit 7' INT\necho yes > started\n"
                    "while :; do sleep 0.05; done\n");
    pid_t driver = call.Driver();
    ASSERT_GT(driver, 0) << call.Dump();
    call.door->Send(ptykeys::CtrlC);
    EXPECT_TRUE(call.caller.WaitFor([&] { return call.node.Read("heard") == "int\n"; }, 5000)) << call.Dump();
    EXPECT_EQ(call.door->WaitForExit(), std::optional<int>(0)) << call.Dump();
    EXPECT_NE(call.door->Output().find("ended with exit status 7"), std::string::npos) << call.door->Output();
}
