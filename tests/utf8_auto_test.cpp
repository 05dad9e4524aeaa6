// Lines with ,utf8=auto: before the door's first byte goes out, the caller's
// terminal is asked where one UTF-8 box character left its cursor. The
// report taken out of the caller's bytes over every split; a line on a
// socket pair with libvterm as a UTF-8, a CP437 and a silent terminal, alone
// and under telnet; a program on the line after the answer gets it raw; and
// the real door with each terminal, its call log naming the answer.
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <string>
#include <vector>

#include "platform/host/line/line.h"
#include "platform/host/line/probe.h"
#include "platform/pc/machine.h"
#include "platform/pc/pc.h"
#include "platform/pc/uart.h"
#include "support/fault_caller.h"
#include "support/fd_read.h"
#include "support/pty_door.h"

namespace {
using namespace uart;
using Answer = TerminalProbe::Answer;

std::string Str(const Byte* p, size_t n) { return std::string(reinterpret_cast<const char*>(p), n); }

TEST(TerminalProbeTest, TheReportIsTakenOutAndEveryOtherByteKeptWhereverTheReadsSplit) {
    struct Case {
        const char* what;
        std::string in;
        Answer answer;
        std::string kept;
        std::string cleanup;  // blanks over what the terminal drew
    };
    const std::string seven = "\r       \r";
    const Case cases[] = {
        {"a UTF-8 terminal drew one character", "\x1b[24;2R", Answer::Utf8, "", "\r \r"},
        {"a CP437 terminal drew three glyphs", "\x1b[1;4R", Answer::Cp437, "", "\r   \r"},
        {"a terminal that drew nothing", "\x1b[7;1R", Answer::Cp437, "", "\r\r"},
        {"keys before and right after the report", "n\x1b[3;2Ry\r", Answer::Utf8, "ny\r", "\r \r"},
        {"a key's own sequences before it", "\x1b[A\x1bOP\x1b[3;4R", Answer::Cp437, "\x1b[A\x1bOP", "\r   \r"},
        {"ESC typed alone before it", "\x1b\x1b[3;2R", Answer::Utf8, "\x1b", "\r \r"},
        {"UTF-8 typed before it stays raw", "\xC3\xBC\x1b[3;2R", Answer::Utf8, "\xC3\xBC", "\r \r"},
        {"after the answer a report is a key", "\x1b[3;2R\x1b[3;4R", Answer::Utf8, "\x1b[3;4R", "\r \r"},
        {"no report", "yes", Answer::Silent, "yes", seven},
        {"a report cut short stays the caller's", "\x1b[24;", Answer::Silent, "\x1b[24;", seven},
        {"too many digits", "\x1b[1;2222R", Answer::Silent, "\x1b[1;2222R", seven},
        {"no row", "\x1b[;2R", Answer::Silent, "\x1b[;2R", seven},
        {"nothing at all", "", Answer::Silent, "", seven},
    };
    for (const Case& c : cases) {
        for (size_t split = 0; split <= c.in.size(); ++split) {
            SCOPED_TRACE(std::string(c.what) + ", split at " + std::to_string(split));
            TerminalProbe probe;
            for (const std::string& part : {c.in.substr(0, split), c.in.substr(split)})
                probe.Take(reinterpret_cast<const Byte*>(part.data()), part.size());
            if (probe.Result() == Answer::Pending) probe.GiveUp();
            EXPECT_EQ(probe.Result(), c.answer);
            EXPECT_EQ(Str(probe.Kept(), probe.KeptLength()), c.kept);
            Byte cleanup[TerminalProbe::kCleanupSize];
            EXPECT_EQ(Str(cleanup, probe.Cleanup(cleanup)), c.cleanup);
        }
    }
}

// As long as the chat's ANSI probe waits for its answer: 54 ticks, 108
// below 2400 bps (a line whose speed is not set counts as fast).
TEST(TerminalProbeTest, TheTerminalHasAsLongAsTheChatsProbeGivesIt) {
    const std::pair<long, long long> cases[] = {{0, 54},      {300, 108},  {2399, 108},
                                                {2400, 54},   {38400, 54}, {115200, 54}};
    for (auto [bps, ticks] : cases)
        EXPECT_EQ(TerminalProbe::AnswerMicros(bps), ticks * 65536 * 1000000 / 1193182) << bps;
}

// ---- A line on a socket pair, libvterm the caller's terminal ---------------------
constexpr Word COM1 = 0x3F8;
std::vector<std::string> logged;
void Logged(const char* text) { logged.push_back(text); }

struct TerminalCase {
    const char* what;
    CallerTerminal terminal;
    bool answers;
    std::string typedAfter;  // the caller's "yü" as that terminal sends it
    const char* log;
};
const TerminalCase kTerminals[] = {
    {"a UTF-8 terminal", CallerTerminal::Utf8Vt, true, "y\xC3\xBC", "caller's terminal: UTF-8"},
    {"a CP437 terminal", CallerTerminal::Vt, true, "y\x81", "caller's terminal: CP437"},
    {"a CP437 terminal that never answers", CallerTerminal::Vt, false, "y\x81",
     "caller's terminal: CP437 (no answer)"},
};

class Utf8AutoLineTest : public ::testing::Test {
protected:
    void SetUp() override {
        PcReset();
        saved = machineHost.log;
        machineHost.log = Logged;
        logged.clear();
    }
    void TearDown() override {
        Stop();
        machineHost.log = saved;
        PcReset();
    }
    void Start(const TerminalCase& t, bool telnet, bool vt = false) {
        caller = std::make_unique<SocketCaller>(telnet, t.terminal);
        caller->AnswerQueries(t.answers);
        // What the BBS left on the caller's screen.
        caller->Screen().Feed("Welcome to the BBS\r\n");
        LineOptions options;
        options.telnet = telnet;
        options.vt = vt;
        options.askUtf8 = true;
        line = std::make_unique<HostLine>(1, PcUart(1), LineSocket(caller->DoorEnd(), false), options);
        PcAttachLine(1, line.get());
        PortOut(COM1 + MCR, MCR_DTR | MCR_RTS);
    }
    void Stop() {
        PcAttachLine(1, nullptr);
        line.reset();
        caller.reset();
    }
    void Send(const std::string& s) {
        for (char c : s) {
            ASSERT_TRUE(caller->WaitFor([] { return (PortIn(COM1 + LSR) & LSR_THRE) != 0; }));
            PortOut(COM1 + THR, static_cast<Byte>(c));
        }
    }
    // Waits as the door does (its own thread logs), up to the probe's time
    // and a second for the machine's slowness.
    bool WaitFor(const std::function<bool()>& cond) {
        return caller->WaitFor([&] {
            line->DoorWaits();
            return cond();
        }, static_cast<int>(TerminalProbe::AnswerMicros(0) / 1000) + 1000);
    }
    std::string Received(size_t want) {
        std::string s;
        WaitFor([&] {
            while (PortIn(COM1 + LSR) & LSR_DATA_READY) s += static_cast<char>(PortIn(COM1 + RBR));
            return s.size() >= want;
        });
        return s;
    }

    void (*saved)(const char*) = nullptr;
    std::unique_ptr<SocketCaller> caller;
    std::unique_ptr<HostLine> line;
};

// The door writes a clear screen and the banner's squares; each terminal
// shows them as the line's fixed option for it would (,utf8, which clears
// as a VT, or none), with nothing of the probe left on the screen the BBS
// left; the keys typed before the request and right after the answer reach
// the door in order, as code page 437; and the log names the answer.
TEST_F(Utf8AutoLineTest, EachTerminalShowsTheScreenItsOwnOptionWouldGiveAndNoKeyIsLost) {
    const std::string door = "\x0c\xFE Hi \xFE\r\n";
    // The silent terminal alone under telnet here: its wait is the probe's
    // whole time, and the real door below has it without telnet.
    const std::pair<const TerminalCase&, bool> cases[] = {
        {kTerminals[0], false}, {kTerminals[0], true}, {kTerminals[1], false},
        {kTerminals[1], true},  {kTerminals[2], true},
    };
    for (const auto& [t, telnet] : cases) {
        SCOPED_TRACE(std::string(t.what) + (telnet ? ", telnet" : ""));
        Start(t, telnet);
        caller->Send("a");  // typed ahead, before the door writes
        Send(door);
        ASSERT_TRUE(WaitFor([&] { return caller->Screen().Contains("■ Hi ■"); })) << caller->Screen().Dump();
        ASSERT_TRUE(WaitFor([] { return !logged.empty(); }));
        EXPECT_EQ(logged, std::vector<std::string>{t.log});
        caller->Send(t.typedAfter);
        EXPECT_EQ(Received(3), "ay\x81");
        // The same screen through the line's fixed option, without a probe.
        VtermScreen reference;
        reference.Feed("Welcome to the BBS\r\n");
        if (t.terminal == CallerTerminal::Utf8Vt)
            reference.Feed("\x1b[2J\x1b[H\xE2\x96\xA0 Hi \xE2\x96\xA0\r\n");
        else
            reference.FeedCp437(door);
        EXPECT_EQ(caller->Screen().ScreenText(), reference.ScreenText()) << caller->Screen().Dump();
        EXPECT_EQ(caller->Screen().CursorRow(), reference.CursorRow());
        EXPECT_EQ(caller->Screen().CursorColumn(), reference.CursorColumn());
        // The door's first byte went out after the request.
        EXPECT_LT(caller->Received().find("\x1b[6n"), caller->Received().find("Hi"));
        Stop();
        logged.clear();
    }
}

// ,vt with it: a CP437 terminal that clears as a VT gets ESC [2J ESC [H for
// the door's FF, as ,vt alone gives it.
TEST_F(Utf8AutoLineTest, WithVtACp437TerminalStillClearsAsAVt) {
    Start(kTerminals[1], false, true);
    Send("\x0c\xFE Hi \xFE\r\n");
    ASSERT_TRUE(WaitFor([&] { return caller->Screen().Contains("■ Hi ■"); })) << caller->Screen().Dump();
    EXPECT_EQ(caller->Screen().RowText(1), "■ Hi ■") << caller->Screen().Dump();
    EXPECT_EQ(caller->Screen().RowText(2), "");
}

// After a UTF-8 answer a program (the protocol driver) still gets the line's
// 8-bit bytes unchanged both ways (under telnet, telnet's escaping only);
// back with the door, its bytes are UTF-8 again.
TEST_F(Utf8AutoLineTest, AProgramOnTheLineGetsItRawAfterAUtf8Answer) {
    for (bool telnet : {false, true}) {
        SCOPED_TRACE(telnet ? "telnet" : "alone");
        Start(kTerminals[0], telnet);
        Send("\xFE");
        ASSERT_TRUE(WaitFor([&] { return caller->Screen().Contains("■"); }));
        int in = -1, out = -1;
        ASSERT_TRUE(line->HandOver(in, out));
        size_t before = caller->Received().size();
        ASSERT_EQ(write(out, "\x81\xFE\xFF", 3), 3);
        ASSERT_TRUE(WaitFor([&] { return caller->Received().size() >= before + 3; }));
        EXPECT_EQ(caller->Received().substr(before), "\x81\xFE\xFF");
        caller->Send("\xC3\xBC\xFF");
        EXPECT_EQ(ReadFd(in, 3), "\xC3\xBC\xFF");
        line->TakeBack();
        before = caller->Received().size();
        Send("\xFE");
        ASSERT_TRUE(WaitFor([&] { return caller->Received().size() >= before + 3; }));
        EXPECT_EQ(caller->Received().substr(before), "\xE2\x96\xA0");
        Stop();
    }
}

// ---- The real door ----------------------------------------------------------------
// Each terminal on the door's own line, the caller answering the question
// with "n" typed right after the report (or, silent, while the door waits
// for one): the banner as the terminal shows it, the answer taken, and the
// call log naming the terminal.
TEST(Utf8AutoDoorTest, TheBannerReachesEachTerminalAsItShowsItAndTheLogSaysWhichItWas) {
    struct Case {
        const TerminalCase& terminal;
        bool telnet;
    };
    const Case cases[] = {{kTerminals[0], false}, {kTerminals[0], true}, {kTerminals[1], false},
                          {kTerminals[2], false}, {kTerminals[2], true}};
    std::vector<std::thread> runs;
    for (const Case& c : cases) {
        runs.emplace_back([&c] {
            SCOPED_TRACE(std::string(c.terminal.what) + (c.telnet ? ", telnet" : ""));
            NodeDir node;
            SocketCaller caller(c.telnet, c.terminal.terminal);
            caller.AnswerQueries(c.terminal.answers);
            PtyDoorOptions o =
                DoorWithCaller(node, caller, c.telnet ? "fd:3,telnet,utf8=auto" : "fd:3,utf8=auto");
            o.env.push_back({"DOOR_LOG", node.Path() + "/calls.log"});
            PtyDoor door(o);
            caller.CloseDoorEnd();
            caller.Also(&door);
            ASSERT_TRUE(caller.WaitFor([&] { return caller.Received().find("\x1b[6n") != std::string::npos; }))
                << caller.Screen().Dump();
            caller.Send("n");
            const std::string answered = "(Y/n): No";
            ASSERT_TRUE(caller.WaitFor([&] { return caller.Received().find(answered) != std::string::npos; }))
                << caller.Screen().Dump();
            // The caller's screen then (the door clears it as it ends).
            std::string then = caller.Received().substr(0, caller.Received().find(answered) + answered.size());
            VtermScreen shown;
            if (c.terminal.terminal == CallerTerminal::Utf8Vt) shown.Feed(then);
            else shown.FeedCp437(then);
            EXPECT_EQ(shown.RowText(3), " ■ Quillmarrowgate v1.0 - By Ostrelvanik ■") << shown.Dump();
            EXPECT_EQ(shown.RowText(5), "Download the demo (Y/n): No");
            EXPECT_EQ(door.WaitForExit(), std::optional<int>(0));
            EXPECT_NE(node.Read("calls.log").find(c.terminal.log + std::string("\n")), std::string::npos)
                << node.Read("calls.log");
        });
    }
    for (std::thread& t : runs) t.join();
}
}  // namespace
