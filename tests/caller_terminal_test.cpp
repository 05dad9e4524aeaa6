// A caller's line that is a terminal the door could take for the sysop's:
// BBS packages start doors on a pty that is their controlling terminal and
// their standard input and output. The real binary runs on such a pty (the
// caller's side is the test's master), named as the line in each way a BBS
// or sysop can name it. The caller must see the dialogue and nothing of the
// sysop's screen, and the caller's keys must never act as the sysop's.
// DOOR_CONSOLE names a second pty as the sysop's terminal.
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>

#include "support/fault_caller.h"
#include "support/fd_read.h"
#include "support/pty_door.h"
#include "support/vterm_screen.h"

namespace {
const std::string kExamples = QMG_SOURCE_DIR "/examples";
const char* const kQuestion = "Would you like to download the Quillmarrowgate demo file (Y/n): ";

struct ScratchDir {
    std::string path;
    ScratchDir() {
        char name[] = "/tmp/qmg-caller-tty-XXXXXX";
        path = mkdtemp(name) ? name : "";
    }
    ~ScratchDir() {
        for (const char* f : {"door.cfg", "DOOR32.SYS", "CHAIN.TXT", "DOOR.SYS", "node1.drp", "shell.sh",
                              "SHELL-RAN", "TRIBBS.SYS", "TTPROT.EXE", "calls.log", "CTTY", "FDS"})
            unlink((path + "/" + f).c_str());
        rmdir(path.c_str());
    }
    void Write(const std::string& name, const std::string& text, bool executable = false) const {
        std::ofstream(path + "/" + name, std::ios::binary) << text;
        if (executable) chmod((path + "/" + name).c_str(), 0755);
    }
    bool Has(const std::string& name) const { return access((path + "/" + name).c_str(), F_OK) == 0; }
    std::string Read(const std::string& name) const {
        std::ifstream in(path + "/" + name, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
};

std::string Lines(std::initializer_list<const char*> lines) {
    std::string s;
    for (const char* l : lines) s += std::string(l) + "\r\n";
    return s;
}

// door.cfg of the given BBS type with the drop file in dir.
void WriteConfig(const ScratchDir& dir, const char* type) {
    dir.Write("door.cfg", std::string(type) + "\r\n" + dir.path + "\r\n\r\n\r\n0\r\nC:\\FILES\\DEMO.ZIP\r\n"
                          "Would you like to download the Quillmarrowgate demo file\r\n"
                          "Select a protocol\r\n");
}

// Drop files that say the caller is local, as packages write them for a
// door they start on standard input and output.
enum class LocalDrop { Door32CommType0, ChainTxtRate0, DoorSysCom0, Door32CommType0Handle0, BbsdevLocal };

// BBSDEV.DRP as ENiGMA½ writes it, under a name of the BBS's own that
// BBSDEV_DRP gives.
void WriteBbsdev(const ScratchDir& dir, const char* comm) {
    WriteConfig(dir, "BBSDEV");
    dir.Write("node1.drp", Lines({"1.0", comm, "", "Grace Hopper", "550e8400-e29b-41d4-a716-446655440000",
                                  "80", "25", "Y", "N", "", "", "IBM437", "en-US", "ENiGMA 0.5.0",
                                  "Marrowgate BBS", "Sysop", "110", "1", "N"}));
}

void WriteLocalDrop(const ScratchDir& dir, LocalDrop kind) {
    switch (kind) {
    case LocalDrop::Door32CommType0:  // Synchronet's Standard I/O mode
        WriteConfig(dir, "DOOR32");
        dir.Write("DOOR32.SYS", Lines({"0", "-1", "38400", "Marrowgate BBS", "7", "Grace Hopper",
                                       "Amazing Grace", "110", "45", "1", "3"}));
        break;
    case LocalDrop::ChainTxtRate0:
        WriteConfig(dir, "WWIV");
        dir.Write("CHAIN.TXT", Lines({"1", "Amazing Grace", "Grace Hopper", "", "35", "F", "",
                                      "01/01/26", "80", "25", "110", "0", "0", "1", "0", "2700",
                                      "/bbs/gfiles/", "/bbs/data/", "log.txt", "0", "1",
                                      "Marrowgate BBS", "Grace", "0", "0", "0", "0", "0", "0", "0",
                                      "8N1", "0", "0"}));
        break;
    case LocalDrop::DoorSysCom0:
        WriteConfig(dir, "GAP");
        dir.Write("DOOR.SYS", Lines({"COM0:", "38400", "8", "1", "38400", "Y", "Y", "Y", "Y",
                                     "Grace Hopper", "Arlington, VA", "703-555-0142", "703-555-0142",
                                     "pw", "110", "12", "01/01/26", "2700", "45", "GR", "25", "Y", "",
                                     "", "", "", "0", "0", "0", "0", "0", "", "", "", "",
                                     "Amazing Grace", "10:00", "Y"}));
        break;
    case LocalDrop::Door32CommType0Handle0:  // ENiGMA½ since September 2026
        WriteConfig(dir, "DOOR32");
        dir.Write("DOOR32.SYS", Lines({"0", "0", "115200", "Marrowgate BBS", "7", "Grace Hopper",
                                       "Amazing Grace", "110", "45", "1", "3"}));
        break;
    case LocalDrop::BbsdevLocal:
        WriteBbsdev(dir, "local");
        break;
    }
}

// The door on dir's door.cfg, started from the examples directory, with no
// console and no line named in its environment: only the drop file says.
PtyDoorOptions DoorOnDir(const ScratchDir& dir) {
    PtyDoorOptions o;
    o.args = {dir.path + "/door.cfg"};
    o.cwd = kExamples;
    o.unsetEnv = {"DOOR_CONSOLE", "DOOR_COM1", "DOOR_COM2", "DOOR_COM3", "DOOR_COM4"};
    return o;
}

// A shell that leaves a mark: if the caller's Alt+D ever reached the sysop's
// keys, the mark is there.
void GiveShell(const ScratchDir& dir, PtyDoorOptions& o) {
    dir.Write("shell.sh", "#!/bin/sh\ntouch \"" + dir.path + "/SHELL-RAN\"\n", true);
    o.env.push_back({"COMSPEC", dir.path + "/shell.sh"});
}

enum class Drop { TribbsCom2, Door32Handle0, Door32HandleMinus1, BbsdevStdio, Local };

struct Start {
    const char* name;
    const char* comSetting;  // DOOR_COMn; nullptr: none
    int com;
    Drop drop = Drop::TribbsCom2;
    LocalDrop local = LocalDrop::Door32CommType0;
};

void PrintTo(const Start& s, std::ostream* os) { *os << s.name; }

class CallerTerminalTest : public ::testing::TestWithParam<Start> {};

TEST_P(CallerTerminalTest, TheCallerSeesTheDialogueAndNothingOfTheSysopsScreen) {
    const Start& s = GetParam();
    ScratchDir dir;
    PtyDoorOptions o;
    o.cwd = kExamples;  // TRIBBS.SYS line 15 is read from the start directory
    o.env = {{"TTPROT_NOWAIT", "1"}, {"DOOR_LOG", dir.path + "/calls.log"}};
    o.sessionLeader = true;  // a BBS made the pty for the call
    o.unsetEnv = {"DOOR_CONSOLE", "DOOR_COM1", "DOOR_COM2", "DOOR_COM3", "DOOR_COM4"};
    switch (s.drop) {
    case Drop::TribbsCom2:
        o.args = {"door.cfg"};
        break;
    case Drop::Door32Handle0:
        // DOOR32.SYS naming the door's standard input as the caller's handle.
        WriteConfig(dir, "DOOR32");
        dir.Write("DOOR32.SYS", "1\r\n0\r\n38400\r\nMarrowgate BBS\r\n7\r\nGrace Hopper\r\n"
                                "Amazing Grace\r\n110\r\n45\r\n1\r\n3\r\n");
        o.args = {dir.path + "/door.cfg"};
        break;
    case Drop::Door32HandleMinus1:
        // ENiGMA½ before September 2026: standard input and output.
        WriteConfig(dir, "DOOR32");
        dir.Write("DOOR32.SYS", "2\r\n-1\r\n115200\r\nMarrowgate BBS\r\n7\r\nGrace Hopper\r\n"
                                "Amazing Grace\r\n110\r\n45\r\n1\r\n3\r\n");
        o.args = {dir.path + "/door.cfg"};
        break;
    case Drop::BbsdevStdio:
        WriteBbsdev(dir, "stdio");
        o.args = {dir.path + "/door.cfg"};
        break;
    case Drop::Local:
        WriteLocalDrop(dir, s.local);
        o.args = {dir.path + "/door.cfg"};
        break;
    }
    if (dir.Has("node1.drp")) o.env.push_back({"BBSDEV_DRP", dir.path + "/node1.drp"});
    if (s.comSetting) o.env.push_back({"DOOR_COM" + std::to_string(s.com), s.comSetting});
    GiveShell(dir, o);
    PtyDoor door(o);
    ASSERT_TRUE(door.Started());
    ASSERT_TRUE(door.WaitForText(kQuestion)) << door.Screen().Dump();

    // The sysop's hot keys as the caller's terminal sends them are the
    // caller's bytes: ESC answers the question, "d" picks the protocol, and
    // the rest reach the driver.
    std::string keys;
    for (const char* k : {ptykeys::AltD, ptykeys::Home, ptykeys::F10, ptykeys::F6, ptykeys::F9})
        keys += k;
    door.Send(keys);
    auto code = door.WaitForExit();
    ASSERT_TRUE(code.has_value()) << door.Screen().Dump();
    EXPECT_EQ(*code, 0);

    EXPECT_FALSE(dir.Has("SHELL-RAN")) << "the caller's Alt+D ran the sysop's shell";
    const std::string& out = door.Output();
    EXPECT_EQ(out.find("\x1b[?1049h"), std::string::npos) << "the sysop's screen was set up on the call";
    EXPECT_EQ(out.find("[HOME] For Help"), std::string::npos) << "the status area reached the caller";
    EXPECT_EQ(out.find("Time On"), std::string::npos) << "the status area reached the caller";
    EXPECT_EQ(out.find("Chat mode"), std::string::npos) << "the caller's F10 started a chat";
    EXPECT_NE(out.find("(Y/n): Yes"), std::string::npos) << out;
    EXPECT_NE(out.find("TTPROT.EXE was run"), std::string::npos) << out;
    EXPECT_NE(out.find("[DU]"), std::string::npos) << "the caller's d was not the protocol key";
    if (s.drop == Drop::Local) {
        EXPECT_NE(dir.Read("calls.log").find(s.comSetting ? "the caller is taken on COM1 (DOOR_COM1=stdio)"
                                                          : "the caller is taken on standard input and output"),
                  std::string::npos)
            << dir.Read("calls.log");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Starts, CallerTerminalTest,
    ::testing::Values(Start{"Stdio", "stdio", 2}, Start{"Descriptor", "fd:0", 2},
                      Start{"DevTtyPath", "/dev/tty", 2}, Start{"ProcPath", "/proc/self/fd/0", 2},
                      Start{"Door32Handle", nullptr, 1, Drop::Door32Handle0},
                      // The drop file says local, DOOR_COMn is unset: the
                      // terminal the BBS made is still the caller's.
                      Start{"Door32CommType0", nullptr, 1, Drop::Local, LocalDrop::Door32CommType0},
                      Start{"ChainTxtRate0", nullptr, 1, Drop::Local, LocalDrop::ChainTxtRate0},
                      Start{"DoorSysCom0", nullptr, 1, Drop::Local, LocalDrop::DoorSysCom0},
                      // ... and with the line named, as the recipes say.
                      Start{"ChainTxtRate0Stdio", "stdio", 1, Drop::Local, LocalDrop::ChainTxtRate0},
                      Start{"DoorSysCom0Stdio", "stdio", 1, Drop::Local, LocalDrop::DoorSysCom0},
                      Start{"Door32CommType0Handle0", nullptr, 1, Drop::Local, LocalDrop::Door32CommType0Handle0},
                      Start{"BbsdevLocal", nullptr, 1, Drop::Local, LocalDrop::BbsdevLocal},
                      // The drop file names standard input and output.
                      Start{"Door32HandleMinus1", nullptr, 1, Drop::Door32HandleMinus1},
                      Start{"BbsdevStdio", nullptr, 1, Drop::BbsdevStdio}),
    [](const ::testing::TestParamInfo<Start>& i) { return std::string(i.param.name); });

// Talisman's start: forkpty, the pty relayed to the caller, and the caller's
// telnet socket left open and named in DOOR32.SYS. The pty is never the
// sysop's terminal: nothing of the door reaches it, and its keys are no one's.
TEST(CallerTerminalTest, APtyTheDoorLeadsIsNeverTheSysopsWhateverTheDropFileNames) {
    ScratchDir dir;
    SocketCaller caller(true);
    WriteConfig(dir, "DOOR32");
    dir.Write("DOOR32.SYS", Lines({"2", "4", "38400", "Marrowgate BBS", "7", "Grace Hopper",
                                   "Amazing Grace", "110", "45", "1", "3"}));
    PtyDoorOptions o = DoorOnDir(dir);
    o.sessionLeader = true;
    o.env = {{"TTPROT_NOWAIT", "1"}, {"DOOR_LOG", dir.path + "/calls.log"}};
    o.fds = {{caller.DoorEnd(), 4}};
    GiveShell(dir, o);
    PtyDoor door(o);
    caller.CloseDoorEnd();
    caller.Also(&door);
    ASSERT_TRUE(caller.WaitForText(kQuestion)) << caller.Screen().Dump();
    std::string keys;
    for (const char* k : {ptykeys::AltD, ptykeys::F10, ptykeys::F9, ptykeys::F7}) keys += k;
    door.Send(keys);
    door.WaitQuiet(300);
    EXPECT_TRUE(door.Running()) << "a key on the pty acted as the sysop's";
    caller.Send("n");
    EXPECT_TRUE(caller.WaitFor([&] { return caller.Received().find("(Y/n): No") != std::string::npos; }))
        << caller.Received();
    auto code = door.WaitForExit();
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 0);
    EXPECT_FALSE(dir.Has("SHELL-RAN"));
    const std::string& out = door.Output();
    EXPECT_EQ(out.find("\x1b[?1049h"), std::string::npos) << "the sysop's screen was drawn on the pty";
    EXPECT_EQ(out.find("Time On"), std::string::npos) << out;
    EXPECT_EQ(out.find("Quillmarrowgate"), std::string::npos) << out;
    EXPECT_NE(dir.Read("calls.log").find("that terminal is not the sysop's"), std::string::npos)
        << dir.Read("calls.log");
}

// A drop-file local logon from a terminal the door does not lead (a shell's):
// the local screen is there, but the terminal may be the caller's, so no key
// runs a program on it. /L says it is the sysop's.
TEST(CallerTerminalTest, ADropFileLocalLogonRunsNoProgramFromAKeyUnlessSlashL) {
    struct Case {
        const char* name;
        bool slashL, sessionLeader;
    };
    // /L keeps every hot key, also on a terminal the door leads.
    for (const Case& c : {Case{"/L", true, false}, Case{"/L on a terminal the door leads", true, true},
                          Case{"drop file local", false, false}}) {
        SCOPED_TRACE(c.name);
        bool slashL = c.slashL;
        ScratchDir dir;
        WriteLocalDrop(dir, LocalDrop::ChainTxtRate0);
        PtyDoorOptions o = DoorOnDir(dir);
        o.sessionLeader = c.sessionLeader;
        if (slashL) o.args.push_back("/L");
        o.env = {{"TTPROT_NOWAIT", "1"}};
        GiveShell(dir, o);
        PtyDoor door(o);
        if (slashL) {
            ASSERT_TRUE(door.WaitForText("enter your name")) << door.Screen().Dump();
            door.Send("Ada\r");
        }
        ASSERT_TRUE(door.WaitForText(kQuestion)) << door.Screen().Dump();
        ASSERT_TRUE(door.WaitForText("Time On")) << door.Screen().Dump();
        door.Send(ptykeys::AltD);
        if (slashL) {
            ASSERT_TRUE(door.WaitFor([&] { return dir.Has("SHELL-RAN"); })) << door.Screen().Dump();
        } else {
            ASSERT_TRUE(door.WaitForText("Alt+D refused")) << door.Screen().Dump();
            EXPECT_TRUE(door.Screen().Contains("/L or DOOR_CONSOLE")) << door.Screen().Dump();
            EXPECT_FALSE(dir.Has("SHELL-RAN"));
        }
        door.WaitQuiet(200);
        door.Send("n");
        auto code = door.WaitForExit();
        ASSERT_TRUE(code.has_value()) << door.Screen().Dump();
        EXPECT_EQ(*code, 0);
    }
}

// A drop file that cannot be read, on a BBS start: the start-up message is
// the sysop's, in the log; the caller's pty never sees the sysop's screen.
TEST(CallerTerminalTest, AStartUpErrorOnABbsStartDrawsNothingOnThePty) {
    ScratchDir dir;
    WriteConfig(dir, "DOOR32");
    dir.Write("DOOR32.SYS", Lines({"x", "-1", "38400", "Marrowgate BBS"}));
    PtyDoorOptions o = DoorOnDir(dir);
    o.sessionLeader = true;
    o.env = {{"DOOR_LOG", dir.path + "/calls.log"}};
    PtyDoor door(o);
    auto code = door.WaitForExit();
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 0);
    EXPECT_EQ(door.Output().find("\x1b["), std::string::npos) << door.Output();
    EXPECT_EQ(door.Output().find("DOOR32.SYS"), std::string::npos) << door.Output();
    EXPECT_EQ(door.Output().find(dir.path), std::string::npos) << door.Output();
    EXPECT_NE(dir.Read("calls.log").find("ERROR reading from file"), std::string::npos)
        << dir.Read("calls.log");
}

// WWIV's and ENiGMA's start: standard error is the caller's pty too. A driver
// writes its progress to standard error (sz does); none of it may land in
// the call, where it would corrupt the transfer.
// Synchronet's start: standard error is a pipe that the BBS relays into the
// call. Neither the driver's nor the door's own words (a driver that fails)
// may go there; the driver's lines are in the call log.
TEST(CallerTerminalDriverTest, TheDriversErrorOutputNeverReachesTheCaller) {
    for (bool stderrPipe : {false, true}) {
        SCOPED_TRACE(stderrPipe ? "standard error to the BBS" : "standard error on the pty");
        ScratchDir dir;
        std::ifstream tribbs(kExamples + "/TRIBBS.SYS", std::ios::binary);
        dir.Write("TRIBBS.SYS", std::string(std::istreambuf_iterator<char>(tribbs), {}));
        dir.Write("TTPROT.EXE",
                  "#!/bin/sh\necho DRIVER-ON-THE-LINE\nprintf 'DRIVER 10%%\\rDRIVER 99%%\\r"
                  "DRIVER-PROGRESS\\n' >&2\nexit 2\n",
                  true);
        std::ifstream cfg(kExamples + "/door.cfg", std::ios::binary);
        dir.Write("door.cfg", std::string(std::istreambuf_iterator<char>(cfg), {}));
        int err[2];
        ASSERT_EQ(pipe(err), 0);
        PtyDoorOptions o;
        o.args = {"door.cfg"};
        o.cwd = dir.path;
        o.sessionLeader = true;
        o.env = {{"DOOR_COM2", "stdio"}, {"DOOR_LOG", dir.path + "/calls.log"}};
        o.unsetEnv = {"DOOR_CONSOLE"};
        if (stderrPipe) o.fds = {{err[1], 2}};
        PtyDoor door(o);
        close(err[1]);
        ASSERT_TRUE(door.WaitForText(kQuestion)) << door.Screen().Dump();
        door.Send("yz");
        auto code = door.WaitForExit();
        ASSERT_TRUE(code.has_value());
        EXPECT_EQ(*code, 0);
        std::string said = ReadFd(err[0], SIZE_MAX);
        close(err[0]);
        EXPECT_NE(door.Output().find("DRIVER-ON-THE-LINE"), std::string::npos) << door.Output();
        EXPECT_EQ(door.Output().find("DRIVER"), door.Output().find("DRIVER-ON-THE-LINE")) << door.Output();
        EXPECT_EQ(door.Output().find("exit status"), std::string::npos) << door.Output();
        EXPECT_EQ(said, "");
        std::string log = dir.Read("calls.log");
        EXPECT_NE(log.find("TTPROT.EXE: DRIVER-PROGRESS\n"), std::string::npos) << log;
        EXPECT_EQ(log.find("DRIVER 10%"), std::string::npos) << "an overwritten progress line was logged";
        EXPECT_NE(log.find("ended with exit status 2"), std::string::npos) << log;
    }
}

// A second pty, as a sysop would name one (a tmux pane that nothing reads).
class ConsolePty {
public:
    ConsolePty() {
        winsize size = {25, 80, 0, 0};
        char name[256];
        if (openpty(&master_, &slave_, name, nullptr, &size) != 0) return;
        name_ = name;
        // The pane is the test's: the door only opens it by its name.
        fcntl(master_, F_SETFD, FD_CLOEXEC);
        fcntl(slave_, F_SETFD, FD_CLOEXEC);
    }
    ~ConsolePty() {
        if (paneJob_ > 0) {
            kill(paneJob_, SIGKILL);
            waitpid(paneJob_, nullptr, 0);
        }
        if (master_ >= 0) close(master_);
        if (slave_ >= 0) close(slave_);
    }
    const std::string& Name() const { return name_; }
    void Send(const std::string& keys) { (void)!write(master_, keys.data(), keys.size()); }
    // The pane closed: its terminal hangs up for whoever still holds it.
    void CloseMaster() {
        if (master_ >= 0) close(master_);
        master_ = -1;
    }
    // Reads what the door drew until cond() holds or timeoutMs passed.
    template <typename F>
    bool WaitFor(F cond, int timeoutMs = 10000) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
        while (!cond()) {
            if (std::chrono::steady_clock::now() > end) return false;
            char buf[4096];
            ssize_t n = read(master_, buf, sizeof buf);
            if (n > 0) {
                screen.Feed(std::string_view(buf, static_cast<size_t>(n)));
                output_.append(buf, static_cast<size_t>(n));
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
        return true;
    }
    bool WaitForText(const std::string& text) {
        return WaitFor([&] { return screen.Contains(text); });
    }
    // Every byte the door wrote to the console.
    const std::string& Output() const { return output_; }
    termios Modes() const {
        termios t{};
        tcgetattr(slave_, &t);
        return t;
    }
    void Resize(unsigned short rows, unsigned short columns) {
        winsize size = {rows, columns, 0, 0};
        ioctl(master_, TIOCSWINSZ, &size);
    }
    // The pane's own job, as `tty; sleep infinity` leaves it: a session of
    // its own whose controlling terminal the console is, in the foreground.
    // Returns once it runs.
    bool StartPaneJob() {
        int ready[2];
        if (pipe2(ready, O_CLOEXEC) != 0) return false;
        paneJob_ = fork();
        if (paneJob_ == 0) {
            setsid();
            if (ioctl(slave_, TIOCSCTTY, 0) != 0) _exit(126);
            dup2(slave_, 0);
            dup2(slave_, 1);
            dup2(slave_, 2);
            execlp("sleep", "sleep", "60", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(ready[1]);
        char c;
        (void)!read(ready[0], &c, 1);  // end of file: it has exec'd
        close(ready[0]);
        return paneJob_ > 0 && PaneJobAlive();
    }
    bool PaneJobAlive() const { return paneJob_ > 0 && waitpid(paneJob_, nullptr, WNOHANG) == 0; }
    VtermScreen screen;

private:
    int master_ = -1, slave_ = -1;
    pid_t paneJob_ = -1;
    std::string name_;
    std::string output_;
};

// The sysop closes the pane the console was: the call goes on without a
// sysop's screen, and the door does not spin on the terminal that hung up.
TEST(ConsoleTest, AConsoleThatGoesAwayLeavesTheCallGoingWithoutSpinning) {
    ConsolePty console;
    ASSERT_FALSE(console.Name().empty());
    ScratchDir dir;
    PtyDoorOptions o;
    o.args = {"door.cfg"};
    o.cwd = kExamples;
    o.sessionLeader = true;
    o.env = {{"DOOR_COM2", "stdio"}, {"DOOR_CONSOLE", console.Name()}, {"TTPROT_NOWAIT", "1"},
             {"DOOR_LOG", dir.path + "/calls.log"}};
    PtyDoor door(o);
    ASSERT_TRUE(door.WaitForText(kQuestion)) << door.Screen().Dump();
    ASSERT_TRUE(console.WaitForText("[HOME] For Help")) << console.screen.Dump();
    console.CloseMaster();
    double cpu = ProcessCpuPercent(door.Pid(), 1000, [&] { door.Pump(0); });
    EXPECT_LT(cpu, 20.0) << "the door spins on the console that hung up";
    door.Send("n");
    auto code = door.WaitForExit();
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 0);
    EXPECT_NE(dir.Read("calls.log").find("the sysop's terminal went away"), std::string::npos)
        << dir.Read("calls.log");
}

TEST(ConsoleTest, ANamedTerminalIsTheSysopsScreenWithHotKeysAndChat) {
    // Watching a node a BBS started (the door leads its pty) or one started
    // from a shell: the named terminal has every hot key either way.
    for (bool leader : {false, true}) {
        SCOPED_TRACE(leader ? "the door leads the caller's pty" : "below a shell");
        ConsolePty console;
        ASSERT_FALSE(console.Name().empty());
        ScratchDir dir;
        PtyDoorOptions o;
        o.args = {"door.cfg"};
        o.cwd = kExamples;
        o.sessionLeader = leader;
        o.env = {{"DOOR_COM2", "stdio"}, {"DOOR_CONSOLE", console.Name()}, {"TTPROT_NOWAIT", "1"}};
        GiveShell(dir, o);
        PtyDoor door(o);
        ASSERT_TRUE(door.WaitForText(kQuestion)) << door.Screen().Dump();
        ASSERT_TRUE(console.WaitFor([&] { return console.screen.Contains("[HOME] For Help"); }))
            << console.screen.Dump();
        EXPECT_TRUE(console.screen.Contains("(Y/n)")) << console.screen.Dump();
        EXPECT_EQ(door.Output().find("[HOME] For Help"), std::string::npos);

        // F10 on the sysop's terminal: a chat; what the sysop types reaches the caller.
        console.Send(ptykeys::F10);
        ASSERT_TRUE(door.WaitForText("Chat")) << door.Screen().Dump();
        console.Send("hello caller");
        ASSERT_TRUE(door.WaitForText("hello caller")) << door.Screen().Dump();
        console.Send(ptykeys::Esc);
        door.WaitQuiet(300);
        door.Send("n");
        auto code = door.WaitForExit();
        ASSERT_TRUE(code.has_value());
        EXPECT_EQ(*code, 0);
        EXPECT_FALSE(dir.Has("SHELL-RAN"));
    }
}

// The caller's line is the door's terminal: the standard error the BBS gave
// may be relayed to the caller (Synchronet does), so nothing is written
// there; what the sysop must know is in the call log. A console that cannot
// be used is refused the same way, on a node-pty start (standard error on
// the caller's pty) and on a forkpty start with standard error to the BBS.
TEST(ConsoleTest, ARefusedConsoleIsSaidInTheLogAndNeverWhereTheCallerMayRead) {
    struct Case {
        const char* name;
        const char* console;
        bool stderrPipe;
        const char* said;
    };
    const Case cases[] = {
        {"the caller's own terminal", "/dev/tty", true,
         "DOOR_CONSOLE=/dev/tty cannot be used: it is the caller's line"},
        {"no such terminal, standard error on the pty", "/dev/pts/9999", false,
         "DOOR_CONSOLE=/dev/pts/9999 cannot be used"},
        {"not a terminal, standard error to the BBS", "/dev/null", true,
         "DOOR_CONSOLE=/dev/null cannot be used"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        int err[2];
        ASSERT_EQ(pipe(err), 0);
        PtyDoorOptions o;
        o.args = {"door.cfg"};
        o.cwd = kExamples;
        o.sessionLeader = true;
        o.env = {{"DOOR_COM2", "stdio"}, {"DOOR_CONSOLE", c.console}, {"TTPROT_NOWAIT", "1"},
                 {"DOOR_LOG", dir.path + "/calls.log"}};
        if (c.stderrPipe) o.fds = {{err[1], 2}};  // standard error to the test, as a BBS's log
        PtyDoor door(o);
        close(err[1]);
        ASSERT_TRUE(door.WaitForText(kQuestion)) << door.Screen().Dump();
        door.Send("n");
        ASSERT_TRUE(door.WaitForExit().has_value());
        std::string said = ReadFd(err[0], SIZE_MAX);
        close(err[0]);
        EXPECT_EQ(door.Output().find("[HOME] For Help"), std::string::npos);
        EXPECT_EQ(door.Output().find("cannot be used"), std::string::npos) << door.Output();
        EXPECT_EQ(said, "");
        EXPECT_NE(dir.Read("calls.log").find(c.said), std::string::npos) << dir.Read("calls.log");
    }
}

// The sysop's console is a terminal another session owns (the pane's own
// job), and the door's controlling terminal is the caller's pty.
class ConsoleShellTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(console.Name().empty());
        ASSERT_TRUE(console.StartPaneJob());
        PtyDoorOptions o;
        o.args = {"door.cfg"};
        o.cwd = kExamples;
        o.env = {{"DOOR_COM2", "stdio"}, {"DOOR_CONSOLE", console.Name()}, {"TTPROT_NOWAIT", "1"},
                 {"COMSPEC", "/bin/sh"}, {"PS1", "shell> "}};
        door = std::make_unique<PtyDoor>(o);
        ASSERT_TRUE(door->WaitForText(kQuestion)) << door->Screen().Dump();
        ASSERT_TRUE(console.WaitForText("[HOME] For Help")) << console.screen.Dump();
    }

    void DropToShell() {
        console.Send(ptykeys::AltD);
        ASSERT_TRUE(console.WaitForText("shell> ")) << console.screen.Dump();
        ASSERT_TRUE(door->WaitForText("Your sysop has dropped to DOS")) << door->Screen().Dump();
    }

    // `exit`: the door is back on both screens, then the caller says no.
    void LeaveShellAndEnd() {
        console.Send("exit\r");
        ASSERT_TRUE(console.WaitFor([&] {
            return console.screen.Contains("[HOME] For Help") && !console.screen.Contains("shell> ");
        })) << console.screen.Dump();
        EXPECT_TRUE(console.screen.Contains("(Y/n)")) << console.screen.Dump();
        ASSERT_TRUE(door->WaitFor([&] {
            return door->Screen().Contains(kQuestion) && !door->Screen().Contains("dropped to DOS");
        })) << door->Screen().Dump();
        door->Send("n");
        auto code = door->WaitForExit();
        ASSERT_TRUE(code.has_value()) << console.screen.Dump();
        EXPECT_EQ(*code, 0);
        EXPECT_TRUE(console.PaneJobAlive());
    }

    ConsolePty console;
    ScratchDir dir;
    std::unique_ptr<PtyDoor> door;
};

// /dev/tty in the shell is what a password prompt (sudo, ssh) reads: it
// must be the sysop's and never the caller's.
TEST_F(ConsoleShellTest, TheShellsControllingTerminalIsItsOwnShownOnTheConsole) {
    DropToShell();
    console.Send("ps -o tty= -p $$ > " + dir.path + "/CTTY; echo MARK-$((6*7)) > /dev/tty; "
                 "for f in /proc/$$/fd/*; do readlink $f; done > " + dir.path + "/FDS; "
                 "echo SIZE-$(stty size)-\r");
    ASSERT_TRUE(console.WaitForText("SIZE-25 80-")) << console.screen.Dump();
    EXPECT_TRUE(console.screen.Contains("MARK-42")) << console.screen.Dump();
    // The console grows while the shell runs: the shell's terminal follows.
    console.Resize(30, 100);
    console.Send("echo SIZE-$(stty size)-\r");
    ASSERT_TRUE(console.WaitForText("SIZE-30 100-")) << console.screen.Dump();
    console.Resize(25, 80);
    LeaveShellAndEnd();

    EXPECT_EQ(door->Output().find("MARK-42"), std::string::npos) << door->Output();
    EXPECT_EQ(door->Output().find("SIZE-"), std::string::npos) << door->Output();
    std::string ctty = dir.Read("CTTY");
    while (!ctty.empty() && (ctty.back() == '\n' || ctty.back() == ' ')) ctty.pop_back();
    ASSERT_EQ(ctty.rfind("pts/", 0), 0u) << "the shell's controlling terminal: '" << ctty << "'";
    const char* caller = ptsname(door->MasterFd());
    ASSERT_NE(caller, nullptr);
    EXPECT_NE("/dev/" + ctty, std::string(caller)) << "the shell's terminal is the caller's";
    EXPECT_NE("/dev/" + ctty, console.Name()) << "the shell took the pane's terminal";
    // Its descriptors: its own terminal, nothing of the caller's line.
    std::string fds = dir.Read("FDS");
    EXPECT_NE(fds.find("/dev/" + ctty), std::string::npos) << fds;
    EXPECT_EQ(fds.find(std::string(caller) + "\n"), std::string::npos) << fds;
}

// The console's Ctrl-C during the shell is the shell's: it interrupts the
// command in the shell's foreground and leaves the door running.
TEST_F(ConsoleShellTest, CtrlCInTheShellInterruptsItsForegroundJob) {
    DropToShell();
    console.Send("sh -c 'echo ASLEEP-$((2+3)); exec sleep 30'\r");
    ASSERT_TRUE(console.WaitForText("ASLEEP-5")) << console.screen.Dump();
    console.Send(ptykeys::CtrlC);
    ASSERT_TRUE(console.WaitForText("^C")) << console.screen.Dump();
    console.Send("echo STATUS-$?-\r");
    ASSERT_TRUE(console.WaitForText("STATUS-130-")) << console.screen.Dump();
    EXPECT_TRUE(door->Running());
    LeaveShellAndEnd();
    EXPECT_EQ(door->Output().find("^C"), std::string::npos) << door->Output();
}

// The console is read raw: its Ctrl-C is the sysop's Ctrl-Break, never a
// signal to the pane's own job.
TEST_F(ConsoleShellTest, CtrlCOnTheConsoleIsCtrlBreak) {
    termios running = console.Modes();
    EXPECT_FALSE(running.c_lflag & ISIG) << "the console's Ctrl-C is a signal to the pane's job";
    console.Send(ptykeys::CtrlC);
    auto code = door->WaitForExit();
    ASSERT_TRUE(code.has_value()) << console.screen.Dump();
    EXPECT_EQ(*code, 255);
    ASSERT_TRUE(console.WaitForText("(Y/n): ^C")) << console.screen.Dump();
    EXPECT_TRUE(console.PaneJobAlive()) << "the console's Ctrl-C reached the pane's job";
    EXPECT_TRUE(console.Modes().c_lflag & ISIG) << "the console's modes were not given back";
}
}  // namespace
