// The real door and the programs it runs when the door's own end comes
// first: a driver that ignores the hang-up it is sent is killed after a
// grace period, a driver whose door is killed outright goes with it, and a
// door that crashes gives the sysop's terminal back before the signal takes
// its course.
#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "support/fault_caller.h"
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
        std::vector<pid_t> kids;
        if (!caller.WaitForText(kQuestion)) return -1;
        caller.Send("y");
        if (!caller.WaitForText("Pick a protocol")) return -1;
        caller.Send("z");
        caller.WaitFor([&] {
            kids = ChildrenOf(door->Pid());
            return !kids.empty() && node.Read("started") == "yes\n";
        });
        return kids.empty() ? -1 : kids[0];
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

TEST(ProgramEndTest, ACrashGivesTheTerminalBackAndTheSignalTakesItsCourse) {
    // The core dump as without the handler, where this machine writes cores
    // into the working directory (the node's, removed afterwards).
    bool cores = CoresLandInTheWorkingDirectory();
    rlimit saved;
    getrlimit(RLIMIT_CORE, &saved);
    rlimit limit = {cores ? saved.rlim_max : 0, saved.rlim_max};
    setrlimit(RLIMIT_CORE, &limit);
    for (int sig : {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGQUIT}) {
        SCOPED_TRACE(sigabbrev_np(sig));
        NodeDir node;
        PtyDoorOptions o;
        o.args = {"door.cfg", "/L"};
        o.cwd = node.Path();
        PtyDoor door(o);
        ASSERT_TRUE(door.WaitForText("enter your name")) << door.Screen().Dump();
        door.Send("Ada\r");
        ASSERT_TRUE(door.WaitForText("(Y/n)")) << door.Screen().Dump();
        ASSERT_TRUE(door.Screen().AltScreen());
        door.Signal(sig);
        EXPECT_EQ(door.WaitForExit(), std::optional<int>(128 + sig)) << door.Screen().Dump();
        ExpectTerminalGivenBack(door);
        if (cores) {
            EXPECT_TRUE(HasCore(node.Path())) << "no core dump";
        }
    }
    setrlimit(RLIMIT_CORE, &saved);
}
