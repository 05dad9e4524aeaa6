// The real door binary under the faults a BBS node meets: the sysop's
// terminal is a pty, the caller a socket pair on COM2 (fd:3).
//  - the caller hangs up at every point a caller can: each prompt, during
//    output, in both chat layouts, during the ANSI probe, in the DOS shell,
//    during the transfer;
//  - SIGTERM and SIGHUP at random moments (seeded; QMG_FAULT_SEED repeats a
//    run): the exit handler runs once;
//  - callers who stop reading, hold output with XOFF, flood, or mix telnet
//    commands into their keys: the door ends or goes on, never spins (a
//    gross-spin detector over /proc, not a timing check) and keeps its memory.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/fault_caller.h"
#include "support/pty_door.h"

namespace {
const std::string kQuestion = "Download the demo (Y/n):";
const std::string kProtocolPrompt = "Pick a protocol:";
const std::string kColourReset = "\x1b[0;37;40m";  // the exit handler's colour 7 on 0
const std::string kProbe = "\x1b[6n";
// The door on a clock sped up 100 times, for hang-ups that the door sees
// only when a wait already under way ends (three idle minutes).
std::vector<std::pair<std::string, std::string>> FastClockEnv() {
    std::string lib = FaketimeLibraryPath();
    if (lib.empty()) return {};
    return {{"LD_PRELOAD", lib}, {"FAKETIME", "+0 x100"}};
}

// A door that waits uses no CPU; only a gross spin (half a core) fails.
constexpr double kSpinPercent = 50.0;

// The /proc probes give -1 when the door's files cannot be read: a figure
// never measured must fail the test, not pass as a low one.
double CpuPercent(pid_t pid, int ms, const std::function<void()>& pump) {
    double cpu = ProcessCpuPercent(pid, ms, pump);
    EXPECT_GE(cpu, 0.0) << "no CPU figure: /proc/" << pid << "/stat unreadable";
    return cpu;
}
long RssKb(pid_t pid) {
    long kb = ProcessRssKb(pid);
    EXPECT_GT(kb, 0) << "no memory figure: /proc/" << pid << "/status unreadable";
    return kb;
}

// One call: a node directory, the caller's socket and the door in a pty.
struct Call {
    explicit Call(const NodeDirOptions& options = {}, bool telnet = false,
                  std::vector<std::pair<std::string, std::string>> env = {})
        : node(options), caller(telnet) {
        PtyDoorOptions o = DoorWithCaller(node, caller, telnet ? "fd:3,telnet" : "fd:3");
        for (auto& kv : env) o.env.push_back(kv);
        door = std::make_unique<PtyDoor>(o);
        caller.CloseDoorEnd();
        caller.Also(door.get());
    }
    bool AtQuestion() { return caller.WaitForText(kQuestion); }
    bool AtProtocolPrompt() {
        if (!AtQuestion()) return false;
        caller.Send("y");
        return caller.WaitForText(kProtocolPrompt);
    }
    // The sysop's F10; with an ANSI caller the split screen comes at once.
    bool InSplitChat() {
        if (!AtQuestion()) return false;
        door->Send(ptykeys::F10);
        return caller.WaitForText("[ Chat Mode ]");
    }
    bool ProbeSent() {
        if (!AtQuestion()) return false;
        door->Send(ptykeys::F10);
        return caller.WaitFor([&] { return caller.Received().find(kProbe) != std::string::npos; });
    }
    // Into the transfer: sz waits for a receiver. Returns the door's children.
    std::vector<pid_t> InTransfer() {
        std::vector<pid_t> kids;
        if (!AtProtocolPrompt()) return kids;
        caller.Send("z");
        caller.WaitFor([&] {
            kids = ChildrenOf(door->Pid());
            return !kids.empty() && caller.Received().find("**\x18" "B") != std::string::npos;
        });
        return kids;
    }
    std::string Dump() { return "caller:\n" + caller.Screen().Dump() + "sysop:\n" + door->Screen().Dump(); }

    NodeDir node;
    SocketCaller caller;
    std::unique_ptr<PtyDoor> door;
};

// Ends with exit code 0, the sysop's terminal as it was, no child of the
// door still running, the line closed.
void ExpectCleanEnd(Call& call, const std::vector<pid_t>& children, int timeoutMs = 10000) {
    call.caller.WaitFor([&] { return !call.door->Running(); }, timeoutMs);
    std::optional<int> code = call.door->WaitForExit(1000);
    ASSERT_TRUE(code.has_value()) << "the door is still running\n" << call.Dump();
    EXPECT_EQ(*code, 0) << call.Dump();
    VtermScreen& s = call.door->Screen();
    EXPECT_FALSE(s.AltScreen());
    EXPECT_TRUE(s.CursorVisible());
    termios now = call.door->Modes();
    EXPECT_EQ(now.c_lflag, call.door->StartModes().c_lflag) << "terminal modes not restored";
    EXPECT_EQ(now.c_iflag, call.door->StartModes().c_iflag) << "terminal modes not restored";
    // The door's text is left on the terminal after the end (and may scroll
    // onto its last rows); the status area itself must be gone.
    EXPECT_FALSE(s.Contains("[HOME] For Help")) << "status area left\n" << s.Dump();
    EXPECT_FALSE(s.Contains("Time Left :")) << "status area left\n" << s.Dump();
    for (pid_t child : children) {
        bool gone = call.caller.WaitFor([&] { return ProcessGone(child); }, 3000);
        EXPECT_TRUE(gone) << "child " << child << " of the door still runs";
        if (!gone) kill(child, SIGKILL);
    }
    if (!call.caller.HungUp()) {
        EXPECT_TRUE(call.caller.WaitForEof(2000)) << "the line is still open";
    }
}
}  // namespace

// ---- Hang-ups ----------------------------------------------------------------

TEST(FaultsTest, TheCallerHangsUpAnywhere) {
    struct Case {
        const char* name;
        NodeDirOptions options;
        std::function<bool(Call&)> setUp;  // brings the door to the point
        std::function<void(Call&)> after;  // what happens after the hang-up
        // A wait already under way notices the hang-up only when it ends,
        // three idle minutes later: those cases run on a clock sped up 100
        // times, so the door ends (with the inactivity message) in seconds.
        bool idleEnd = false;
    };
    auto nothing = [](Call&) {};
    NodeDirOptions ascii;
    ascii.ansi = false;
    const Case cases[] = {
        {"at the question", {}, [](Call& c) { return c.AtQuestion(); }, nothing, true},
        {"at the protocol prompt", {}, [](Call& c) { return c.AtProtocolPrompt(); }, nothing, true},
        {"right after the answer, while the menu goes out", {},
         [](Call& c) {
             if (!c.AtQuestion()) return false;
             c.caller.Send("y");
             return true;
         },
         nothing, true},
        {"while XOFF holds the output", {},
         [](Call& c) {
             if (!c.AtQuestion()) return false;
             c.caller.Send("y\x13");
             c.caller.Pump(200);
             return true;
         },
         nothing},
        // The split screen sees carrier loss when the next key is taken.
        {"in a split-screen chat", {},
         [](Call& c) {
             if (!c.InSplitChat()) return false;
             c.caller.Send("hello");
             return c.caller.WaitForText("hello");
         },
         [](Call& c) {
             c.door->Pump(100);
             c.door->Send("x");
         }},
        {"in a line-mode chat", ascii,
         [](Call& c) {
             if (!c.ProbeSent()) return false;
             c.caller.Send("k");  // no answer to the probe: line mode
             return c.caller.WaitForText("Chat mode entered");
         },
         nothing},
        {"while the ANSI probe waits", ascii, [](Call& c) { return c.ProbeSent(); }, nothing},
    };
    std::string notRun;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        if (k.idleEnd && FastClockEnv().empty()) {  // nothing to speed the clock up with
            notRun += std::string(notRun.empty() ? "" : "; ") + k.name;
            continue;
        }
        Call call(k.options, false, k.idleEnd ? FastClockEnv() : decltype(FastClockEnv()){});
        ASSERT_TRUE(k.setUp(call)) << call.Dump();
        call.caller.HangUp();
        k.after(call);
        ExpectCleanEnd(call, {});
    }
    if (!notRun.empty())
        GTEST_SKIP() << "libfaketime (package libfaketime, tools/install-deps.sh) is missing; not run: " << notRun;
}

TEST(FaultsTest, TheCallerHangsUpInTheDosShell) {
    NodeDir shellDir;
    shellDir.Write("shell.sh", "#!/bin/sh\nsleep 0.5\n", true);
    Call call({}, false, {{"COMSPEC", shellDir.Path() + "/shell.sh"}});
    ASSERT_TRUE(call.AtQuestion()) << call.Dump();
    call.door->Send(ptykeys::AltD);
    ASSERT_TRUE(call.caller.WaitForText("Your sysop has dropped to DOS.....")) << call.Dump();
    call.caller.HangUp();
    ExpectCleanEnd(call, {});
}

// Runs rz on the caller's end of the line; returns its pid.
pid_t StartReceiver(Call& call, const std::string& dir) {
    pid_t rz = fork();
    if (rz == 0) {
        if (chdir(dir.c_str()) != 0) _exit(120);
        dup2(call.caller.Fd(), 0);
        dup2(call.caller.Fd(), 1);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);
        execlp("rz", "rz", "-y", nullptr);
        _exit(127);
    }
    return rz;
}

TEST(FaultsTest, TheCallerHangsUpDuringTheTransfer) {
    // Before the receiver answers, and part-way through a file too big to
    // finish (the receiver killed, then the line dropped); plain and telnet.
    for (bool telnet : {false, true}) {
        for (bool partWay : {false, true}) {
            SCOPED_TRACE(std::string(telnet ? "telnet" : "plain") + (partWay ? ", part-way" : ", at the start"));
            Call call({}, telnet);
            if (partWay) {
                std::string big(8 << 20, '\0');
                std::mt19937 rng(8);
                for (char& c : big) c = static_cast<char>(rng());
                call.node.Write("DEMO.BIN", big);
            }
            std::vector<pid_t> kids = call.InTransfer();
            ASSERT_FALSE(kids.empty()) << "no protocol driver running\n" << call.Dump();
            if (partWay && !telnet) {
                std::string in = call.node.Path() + "/in";
                mkdir(in.c_str(), 0755);
                pid_t rz = StartReceiver(call, in);
                // Killed once a part of the file is in.
                call.door->WaitFor([&] {
                    struct stat st;
                    return stat((in + "/DEMO.BIN").c_str(), &st) == 0 && st.st_size > (256 << 10);
                });
                kill(rz, SIGKILL);
                waitpid(rz, nullptr, 0);
                struct stat st;
                ASSERT_EQ(stat((in + "/DEMO.BIN").c_str(), &st), 0);
                EXPECT_LT(st.st_size, 8 << 20);
            }
            call.caller.HangUp();
            ExpectCleanEnd(call, kids);
        }
    }
}

// ---- Signals -----------------------------------------------------------------

TEST(FaultsTest, ATelnetCallerWhoPicksAProtocolAndHangsUpAtOnceFreesTheNode) {
    // The hang-up comes before the driver has the line: the driver must see
    // the end at once rather than wait out its own time-outs.
    Call call({}, true);
    ASSERT_TRUE(call.AtProtocolPrompt()) << call.Dump();
    call.caller.Send("z", true);
    call.caller.HangUp();
    ExpectCleanEnd(call, {}, 8000);
}

TEST(FaultsTest, TermAndHupAtRandomMomentsRunTheExitHandlerOnce) {
    unsigned seed = 20261222;
    if (const char* s = std::getenv("QMG_FAULT_SEED")) seed = static_cast<unsigned>(std::strtoul(s, nullptr, 10));
    SCOPED_TRACE("QMG_FAULT_SEED=" + std::to_string(seed));
    std::mt19937 rng(seed);
    NodeDir shellDir;
    shellDir.Write("shell.sh", "#!/bin/sh\nexec sleep 2\n", true);
    const char* const moments[] = {"question", "protocol prompt", "ending", "split chat",
                                   "transfer",  "DOS shell",       "XOFF"};
    for (int run = 0; run < 20; ++run) {
        int moment = static_cast<int>(rng() % 7);
        int sig = rng() % 2 ? SIGTERM : SIGHUP;
        int delayMs = static_cast<int>(rng() % 120);
        SCOPED_TRACE(std::string("run ") + std::to_string(run) + ": " + moments[moment] + ", " +
                     (sig == SIGTERM ? "SIGTERM" : "SIGHUP") + " after " + std::to_string(delayMs) + " ms");
        Call call({}, false, {{"COMSPEC", shellDir.Path() + "/shell.sh"}});
        std::vector<pid_t> kids;
        bool ready = call.AtQuestion();
        switch (moment) {
        case 1: ready = ready && call.AtProtocolPrompt(); break;
        case 2: call.caller.Send("n"); break;
        case 3: ready = ready && call.InSplitChat(); break;
        case 4: kids = call.InTransfer(); ready = !kids.empty(); break;
        case 5:
            call.door->Send(ptykeys::AltD);
            ready = ready && call.caller.WaitForText("Your sysop has dropped to DOS.....");
            kids = ChildrenOf(call.door->Pid());
            break;
        case 6: call.caller.Send("y\x13"); break;
        }
        ASSERT_TRUE(ready) << call.Dump();
        call.caller.Pump(delayMs);
        call.door->Signal(sig);
        ExpectCleanEnd(call, kids);
        // The handler's colour reset is the last the caller gets: a run cut
        // short sends none. (That it runs once, to its end, whatever comes
        // while it runs, exit_handler_test shows in-process.)
        const std::string& got = call.caller.Received();
        EXPECT_TRUE(got.ends_with(kColourReset))
            << ::testing::PrintToString(got.substr(got.size() > 200 ? got.size() - 200 : 0));
    }
}

// ---- Callers who stop, flood or talk telnet ----------------------------------

namespace {
// Sends the caller's bytes for ms without reading the door's output.
void FloodFor(Call& call, int ms, const std::string& chunk) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (call.caller.SendSome(chunk) == 0) call.door->Pump(5);
        call.door->Pump(0);
    }
}
}  // namespace

TEST(FaultsTest, ACallerWhoHoldsOutputWithXoffIsWaitedForWithoutSpinning) {
    Call call;
    ASSERT_TRUE(call.AtQuestion()) << call.Dump();
    call.caller.Send("y\x13");  // the answer, then XOFF: the door holds its reply
    double cpu = CpuPercent(call.door->Pid(), 1500, [&] { call.caller.Pump(0); });
    EXPECT_LT(cpu, kSpinPercent) << "the door spins while XOFF holds it";
    EXPECT_FALSE(call.caller.Screen().Contains(kProtocolPrompt));
    call.caller.Send("\x11");  // XON: the door goes on
    ASSERT_TRUE(call.caller.WaitForText(kProtocolPrompt)) << call.Dump();
    call.caller.Send("q");  // a protocol the driver refuses: the door ends
    ExpectCleanEnd(call, {});
}

// In the chat every byte the caller types is echoed; a caller who types on
// and never reads fills the line until the door can send nothing more, and
// then what the caller sends waits on the line, untaken.
TEST(FaultsTest, ACallerWhoStopsReadingStallsTheDoorWithoutSpinning) {
    Call call;
    ASSERT_TRUE(call.InSplitChat()) << call.Dump();
    FloodFor(call, 1500, std::string(4096, 'w'));
    // The door echoes what it takes until its output is full: real work,
    // which on a loaded machine goes on after the flood. From then on it
    // waits for room without spinning (a door that spins never gets there).
    double cpu = 100;
    for (int i = 0; i < 20 && cpu >= kSpinPercent; ++i)
        cpu = CpuPercent(call.door->Pid(), 1500, [&] { call.door->Pump(0); });
    EXPECT_LT(cpu, kSpinPercent) << "the door spins on a full line";
    EXPECT_GT(call.caller.Unread(), 0u) << "the door took bytes it could not echo";
    long rssBefore = RssKb(call.door->Pid());
    FloodFor(call, 500, std::string(4096, 'w'));
    EXPECT_LT(RssKb(call.door->Pid()), rssBefore + 4096) << "memory grows on a full line";
    call.caller.HangUp();
    call.door->Send("x");  // the split screen sees carrier loss at the next key
    ExpectCleanEnd(call, {}, 15000);
}

// Told to end while the caller's line is full both ways (a caller who
// floods the chat and never reads what it echoes), the door ends within a
// second: what the line cannot take is dropped, and the log says why.
TEST(FaultsTest, AnEndSignalOnALineNobodyReadsEndsTheDoorWithinASecond) {
    for (int sig : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(sig == SIGTERM ? "SIGTERM" : "SIGHUP");
        NodeDir node;
        Call call({}, false, {{"DOOR_LOG", node.Path() + "/calls.log"}});
        ASSERT_TRUE(call.InSplitChat()) << call.Dump();
        FloodFor(call, 1000, std::string(4096, 'w'));
        // The caller reads nothing, so the door's echo stalls and, its ring
        // full, it leaves the rest of the flood in the caller's socket.
        size_t last = 0;
        ASSERT_TRUE(call.door->WaitFor(
            [&] {
                size_t unread = call.caller.Unread();
                bool settled = unread > 0 && unread == last;
                last = unread;
                return settled;
            },
            20000))
            << "the door never stopped taking the flood";
        auto sent = std::chrono::steady_clock::now();
        call.door->Signal(sig);
        std::optional<int> code = call.door->WaitForExit(5000);
        auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent);
        ASSERT_TRUE(code.has_value()) << "the door waits on a line nobody reads";
        EXPECT_EQ(*code, 0);
        EXPECT_LT(took.count(), 1000);
        std::string log = node.Read("calls.log");
        EXPECT_NE(log.find(std::string("] end: signal ") + (sig == SIGTERM ? "SIGTERM" : "SIGHUP")),
                  std::string::npos)
            << log;
    }
}

TEST(FaultsTest, AFloodDuringTheDosShellCostsNoCpuAndNoMemory) {
    NodeDir shellDir;
    shellDir.Write("shell.sh", "#!/bin/sh\nexec sleep 2\n", true);
    Call call({}, false, {{"COMSPEC", shellDir.Path() + "/shell.sh"}});
    ASSERT_TRUE(call.AtQuestion()) << call.Dump();
    call.door->Send(ptykeys::AltD);
    ASSERT_TRUE(call.caller.WaitForText("Your sysop has dropped to DOS.....")) << call.Dump();
    long rssBefore = RssKb(call.door->Pid());
    const std::string chunk(4096, 'q');
    double cpu = CpuPercent(call.door->Pid(), 1200, [&] {
        call.caller.SendSome(chunk);
        call.caller.Pump(0);
    });
    EXPECT_LT(cpu, kSpinPercent) << "the door spins on a full receive ring";
    EXPECT_LT(RssKb(call.door->Pid()), rssBefore + 4096) << "memory grows under a flood";
    // Back from the shell the ring's bytes answer: "Yes", protocol Q, which
    // the adapter refuses, and the door ends.
    ExpectCleanEnd(call, {}, 15000);
    EXPECT_NE(call.caller.Received().find("Activating protocol ......."), std::string::npos);
}

TEST(FaultsTest, ALongFloodInTheChatKeepsMemoryFlat) {
    Call call;
    ASSERT_TRUE(call.InSplitChat()) << call.Dump();
    const std::string words = "the quick brown fox jumps over the lazy dog \r";
    std::string chunk;
    while (chunk.size() < 4000) chunk += words;
    for (int i = 0; i < 16; ++i) call.caller.Send(chunk);  // warm: buffers at their size
    call.caller.Pump(50);
    long before = RssKb(call.door->Pid());
    for (int i = 0; i < 256; ++i) call.caller.Send(chunk);  // about 1 MB, read as it comes
    call.caller.WaitForText("lazy dog");
    long after = RssKb(call.door->Pid());
    EXPECT_LT(after, before + 2048) << "VmRSS " << before << " kB before, " << after << " kB after";
    call.door->Send(ptykeys::Esc);
    call.caller.HangUp();
    ExpectCleanEnd(call, {}, 15000);
}

TEST(FaultsTest, TelnetCommandsInTheMiddleOfTheKeysAreTakenOut) {
    Call call({}, true);
    ASSERT_TRUE(call.AtQuestion()) << call.Dump();
    // NOP, WILL NAWS, a NAWS subnegotiation, then the key; each byte alone.
    const std::string before = std::string("\xFF\xF1\xFF\xFB\x1F\xFF\xFA\x1F\x00\x50\x00\x19\xFF\xF0", 14) + "y";
    for (char b : before) {
        call.caller.Send(std::string(1, b), true);
        call.caller.Pump(2);
    }
    ASSERT_TRUE(call.caller.WaitForText(kProtocolPrompt)) << call.Dump();
    EXPECT_EQ(call.caller.Screen().RowText(5), "Download the demo (Y/n): Yes");
    // DONT ECHO split across writes, then the protocol key.
    call.caller.Send("\xFF", true);
    call.caller.Pump(20);
    call.caller.Send("\xFE\x01z", true);
    ASSERT_TRUE(call.caller.WaitForText("Activating protocol .......")) << call.Dump();
    EXPECT_EQ(call.caller.Screen().RowText(14), "Pick a protocol: Zmodem");
    std::vector<pid_t> kids = ChildrenOf(call.door->Pid());
    call.caller.HangUp();
    ExpectCleanEnd(call, kids);
}
