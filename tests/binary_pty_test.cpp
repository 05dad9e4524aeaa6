// The real binary in an 80x25 pseudo-terminal, as the sysop would run it:
// the local logon on examples/door.cfg through to TTPROT.EXE, a fatal
// start-up message left readable after the end, Ctrl-C, hang-up and
// termination signals, the inactivity watchdog under a sped-up libfaketime
// clock, and a run with no terminal at all.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "support/fault_caller.h"
#include "support/pty_door.h"
#include "support/vterm_screen.h"

namespace {
const std::string kExamples = QMG_SOURCE_DIR "/examples";
const char* const kBlock = "\xE2\x96\xA0";  // ■, CP437 254
const std::string kNamePrompt = std::string(kBlock) + " Please enter your name: ";
const std::string kQuestion = "Would you like to download the Quillmarrowgate demo file (Y/n): ";

class TempFile {
public:
    TempFile() {
        char name[] = "/tmp/qmg-pty-XXXXXX";
        int fd = mkstemp(name);
        if (fd >= 0) close(fd);
        path_ = name;
        unlink(name);  // the program creates it, or it stays absent
    }
    ~TempFile() { unlink(path_.c_str()); }
    const std::string& path() const { return path_; }
    std::string Read() const {
        std::ifstream in(path_);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

private:
    std::string path_;
};

PtyDoorOptions LocalLogon(const std::string& logPath, const char* term = "xterm-256color") {
    PtyDoorOptions o;
    o.args = {"door.cfg", "/L"};
    o.cwd = kExamples;
    o.env = {{"TTPROT_NOWAIT", "1"}, {"TTPROT_LOG", logPath}, {"TERM", term}};
    return o;
}

void ExpectRestored(PtyDoor& door) {
    EXPECT_FALSE(door.Screen().AltScreen()) << "still on the alternate screen";
    EXPECT_TRUE(door.Screen().CursorVisible()) << "cursor left hidden";
    termios now = door.Modes();
    const termios& before = door.StartModes();
    EXPECT_EQ(now.c_lflag, before.c_lflag) << "local modes not restored";
    EXPECT_EQ(now.c_iflag, before.c_iflag) << "input modes not restored";
    EXPECT_EQ(now.c_oflag, before.c_oflag) << "output modes not restored";
    EXPECT_EQ(now.c_cc[VMIN], before.c_cc[VMIN]);
    EXPECT_EQ(now.c_cc[VTIME], before.c_cc[VTIME]);
}

// Types a name at the logon prompt and waits for the question.
void LogOn(PtyDoor& door, const char* name = "Ada") {
    ASSERT_TRUE(door.WaitForText(kNamePrompt)) << door.Screen().Dump();
    door.Send(name);
    door.Send("\r");
    ASSERT_TRUE(door.WaitForText("(Y/n): ")) << door.Screen().Dump();
}

// How a door colour shows in this terminal: the palette index of the
// foreground, and whether it is bold (8 colours show bright as bold).
struct Shown {
    int fg;
    bool bold;
};
Shown Expected(int pcColour, bool sixteen) {
    if (sixteen) return {VtermScreen::PaletteOfPc(pcColour), false};
    return {VtermScreen::PaletteOfPc(pcColour & 7), (pcColour & 8) != 0};
}

void ExpectColour(const VtermScreen& s, int column, int row, int pcColour, bool sixteen) {
    Shown e = Expected(pcColour, sixteen);
    EXPECT_EQ(s.Fg(column, row), e.fg) << "colour of column " << column << ", row " << row;
    EXPECT_EQ(s.Bold(column, row), e.bold) << "bold of column " << column << ", row " << row;
    EXPECT_EQ(s.Bg(column, row), 0) << "background of column " << column << ", row " << row;
}

struct Term {
    const char* name;
    bool sixteen;    // 16 foregrounds (else bright as bold)
    bool altScreen;  // terminfo switches to an alternate screen
};

class LocalLogonTest : public ::testing::TestWithParam<Term> {};

TEST_P(LocalLogonTest, WholeDialogueToTheProtocolDriver) {
    const bool sixteen = GetParam().sixteen;
    TempFile log;
    PtyDoor door(LocalLogon(log.path(), GetParam().name));
    ASSERT_TRUE(door.Started());
    const VtermScreen& s = door.Screen();

    ASSERT_TRUE(door.WaitForText(kNamePrompt)) << s.Dump();
    EXPECT_EQ(s.RowText(1), std::string(kBlock) + " Local Logon");
    EXPECT_EQ(s.AltScreen(), GetParam().altScreen);
    door.Send("\r");  // an empty name asks again
    ASSERT_TRUE(door.WaitFor([&] { return s.RowText(3) == kNamePrompt.substr(0, kNamePrompt.size() - 1); }))
        << s.Dump();
    door.Send("Ada");
    ASSERT_TRUE(door.WaitForText(kNamePrompt + "Ada")) << s.Dump();
    EXPECT_EQ(s.CursorColumn(), 30);  // after the echo
    door.Send("\r");

    // The banner, the question, and the status area.
    ASSERT_TRUE(door.WaitForText(kQuestion)) << s.Dump();
    ASSERT_TRUE(door.WaitForText("Time Left")) << s.Dump();
    door.WaitQuiet();  // the picture may still be arriving in pieces
    EXPECT_EQ(s.RowText(1), "");
    EXPECT_EQ(s.RowText(3), std::string(" ") + kBlock + " Quillmarrowgate v1.0 - By Ostrelvanik " + kBlock);
    ExpectColour(s, 2, 3, 2, sixteen);    // ■
    ExpectColour(s, 4, 3, 10, sixteen);   // Quillmarrowgate v1.0
    ExpectColour(s, 25, 3, 15, sixteen);  // -
    ExpectColour(s, 27, 3, 10, sixteen);  // By Ostrelvanik
    ExpectColour(s, 42, 3, 2, sixteen);   // ■
    EXPECT_EQ(s.RowText(5), kQuestion.substr(0, kQuestion.size() - 1));
    ExpectColour(s, 1, 5, 15, sixteen);
    EXPECT_EQ(s.CursorRow(), 5);
    EXPECT_EQ(s.CursorColumn(), static_cast<int>(kQuestion.size()) + 1);
    EXPECT_EQ(s.RowText(24).substr(0, 4), " Ada");
    EXPECT_NE(s.RowText(24).find("Quillmarrowgate v1.0"), std::string::npos) << s.Dump();
    EXPECT_EQ(s.Text(52, 25) + s.Text(53, 25), "(L");
    for (int column : {1, 2, 40, 80}) {
        EXPECT_EQ(s.Fg(column, 24), 0) << column;
        EXPECT_EQ(s.Bg(column, 24), 7) << column;
        EXPECT_EQ(s.Bg(column, 25), 7) << column;
    }

    // Yes, and the protocol menu.
    door.Send("y");
    ASSERT_TRUE(door.WaitForText("Select a protocol: ")) << s.Dump();
    door.WaitQuiet();
    EXPECT_EQ(s.RowText(5), kQuestion + "Yes");
    const char* menu[] = {"X -> Xmodem", "1 -> Xmodem-1K", "Y -> Ymodem", "G -> Ymodem-G",
                          "Z -> Zmodem"};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(s.RowText(8 + i), menu[i]);
        ExpectColour(s, 1, 8 + i, 10, sixteen);
        ExpectColour(s, 6, 8 + i, 15, sixteen);
    }
    EXPECT_EQ(s.RowText(14), "Select a protocol:");

    // Zmodem: the echo and "Activating" are drawn before the driver gets the
    // terminal; replay the output up to that hand-over to see them.
    size_t before = door.Output().size();
    door.Send("z");
    std::optional<int> code = door.WaitForExit();
    ASSERT_TRUE(code.has_value()) << s.Dump();
    EXPECT_EQ(*code, 0);
    const std::string& out = door.Output();
    // The hand-over: leaving the alternate screen, or else the driver's text.
    size_t handOver = std::min(out.find("\x1b[?1049l", before), out.find("TTPROT.EXE was run", before));
    ASSERT_NE(handOver, std::string::npos);
    VtermScreen replay;
    replay.Feed(out.substr(0, handOver));
    EXPECT_EQ(replay.RowText(14), "Select a protocol: Zmodem") << replay.Dump();
    ExpectColour(replay, 20, 14, 13, sixteen);
    EXPECT_EQ(replay.RowText(17), "Activating protocol .......");
    ExpectColour(replay, 1, 17, 15, sixteen);

    EXPECT_EQ(log.Read(), "0 0 abc ZU C:\\FILES\\DEMO.ZIP\n");
    // The door's end leaves nothing of its own picture (both screens were
    // cleared) and the terminal as it was; with an alternate screen, what
    // the driver wrote on the normal one is still there.
    if (GetParam().altScreen) {
        EXPECT_TRUE(s.Contains("TTPROT.EXE was run with 5 arguments:")) << s.Dump();
    }
    EXPECT_FALSE(s.Contains("Quillmarrowgate v1.0")) << s.Dump();
    ExpectRestored(door);
}

TEST_P(LocalLogonTest, NoAtTheQuestionEndsWithoutTheDriver) {
    TempFile log;
    PtyDoor door(LocalLogon(log.path(), GetParam().name));
    LogOn(door);
    door.Send("n");
    std::optional<int> code = door.WaitForExit();
    ASSERT_TRUE(code.has_value()) << door.Screen().Dump();
    EXPECT_EQ(*code, 0);
    EXPECT_EQ(log.Read(), "");
    EXPECT_EQ(door.Screen().ScreenText(), std::string(24, '\n')) << door.Screen().Dump();
    ExpectRestored(door);
}

INSTANTIATE_TEST_SUITE_P(Terms, LocalLogonTest,
                         ::testing::Values(Term{"xterm-256color", true, true},
                                           Term{"screen", false, true},
                                           Term{"linux", false, false}),
                         [](const auto& info) {
                             std::string n = info.param.name;
                             for (char& c : n)
                                 if (c == '-') c = '_';
                             return n;
                         });

TEST(BinaryPtyTest, FatalStartupMessageStaysReadableAfterTheEnd) {
    PtyDoorOptions o;
    o.args = {"no-such-door.cfg"};
    o.cwd = kExamples;
    PtyDoor door(o);
    std::optional<int> code = door.WaitForExit();
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 0);
    const VtermScreen& s = door.Screen();
    EXPECT_EQ(s.RowText(1), std::string(kBlock) + " ERROR: Unable to open file 'no-such-door.cfg'!")
        << s.Dump();
    EXPECT_EQ(s.RowText(2), "");
    EXPECT_GE(s.Bells(), 2);
    ExpectRestored(door);
}

TEST(BinaryPtyTest, NoArgumentMessage) {
    PtyDoorOptions o;
    PtyDoor door(o);
    std::optional<int> code = door.WaitForExit();
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 0);
    EXPECT_EQ(door.Screen().RowText(1),
              std::string(kBlock) + " ERROR: Config file name not specified on command line!")
        << door.Screen().Dump();
    EXPECT_EQ(door.Screen().RowText(2), "Try 'quillmarrowgate --help' for more information.")
        << door.Screen().Dump();
    ExpectRestored(door);
}

TEST(BinaryPtyTest, CtrlCIsCtrlBreak) {
    TempFile log;
    PtyDoor door(LocalLogon(log.path()));
    ASSERT_TRUE(door.WaitForText(kNamePrompt)) << door.Screen().Dump();
    // Ctrl-\ and Ctrl-S are keys here, not a quit signal or a frozen screen.
    door.Send("\x1c\x13x");
    ASSERT_TRUE(door.WaitForText(kNamePrompt + "x")) << door.Screen().Dump();
    EXPECT_TRUE(door.Running());
    // The door's own terminal keeps its signals: Ctrl-C comes as SIGINT.
    EXPECT_TRUE(door.Modes().c_lflag & ISIG);
    door.Send("\x03");
    std::optional<int> code = door.WaitForExit();
    ASSERT_TRUE(code.has_value()) << door.Screen().Dump();
    EXPECT_EQ(*code, 255);
    // Left on the restored terminal: the logon rows and the caret C.
    EXPECT_TRUE(door.Screen().Contains(kNamePrompt + "x^C")) << door.Screen().Dump();
    ExpectRestored(door);
}

TEST(BinaryPtyTest, CtrlCAtTheQuestionRunsTheExitHandler) {
    TempFile log;
    PtyDoor door(LocalLogon(log.path()));
    LogOn(door);
    door.Send("\x03");
    std::optional<int> code = door.WaitForExit();
    ASSERT_TRUE(code.has_value()) << door.Screen().Dump();
    EXPECT_EQ(*code, 255);
    EXPECT_TRUE(door.Screen().Contains(kQuestion + "^C")) << door.Screen().Dump();
    EXPECT_FALSE(door.Screen().Contains("Time Left")) << "status rows not cleared";
    ExpectRestored(door);
}

class EndSignalTest : public ::testing::TestWithParam<int> {};

TEST_P(EndSignalTest, WhileWaitingEndsThroughTheExitHandler) {
    TempFile log;
    PtyDoor door(LocalLogon(log.path()));
    LogOn(door);
    const VtermScreen& s = door.Screen();
    ASSERT_TRUE(door.WaitForText("Time Left")) << s.Dump();
    door.Signal(GetParam());
    std::optional<int> code = door.WaitForExit();
    ASSERT_TRUE(code.has_value()) << s.Dump();
    EXPECT_EQ(*code, 0);
    // The picture left behind is the dialogue's rows without the status area,
    // which the exit handler cleared.
    EXPECT_TRUE(s.Contains(kQuestion.substr(0, kQuestion.size() - 1))) << s.Dump();
    EXPECT_FALSE(s.Contains("Time Left")) << s.Dump();
    EXPECT_FALSE(s.Contains("Security Level")) << s.Dump();
    EXPECT_EQ(log.Read(), "");
    ExpectRestored(door);
    // The terminal was given back once: one leave of the alternate screen.
    const std::string& out = door.Output();
    size_t leaves = 0;
    for (size_t at = out.find("\x1b[?1049l"); at != std::string::npos; at = out.find("\x1b[?1049l", at + 1))
        ++leaves;
    EXPECT_EQ(leaves, 1u);
}

INSTANTIATE_TEST_SUITE_P(Signals, EndSignalTest, ::testing::Values(SIGHUP, SIGTERM),
                         [](const auto& info) {
                             return std::string(info.param == SIGHUP ? "SIGHUP" : "SIGTERM");
                         });

TEST(BinaryPtyTest, InactivityWatchdogUnderAFastClock) {
    std::string lib = FaketimeLibraryPath();
    if (lib.empty()) GTEST_SKIP() << "libfaketime (package faketime) is not installed";
    TempFile log;
    PtyDoorOptions o = LocalLogon(log.path());
    // Sixty seconds a second: three idle spans of 61 s take about three.
    o.env.push_back({"LD_PRELOAD", lib});
    o.env.push_back({"FAKETIME", "+0 x60"});
    // A door built with AddressSanitizer wants its runtime first; preloading
    // libfaketime before it is fine for this test.
    const char* asan = std::getenv("ASAN_OPTIONS");
    o.env.push_back({"ASAN_OPTIONS", std::string(asan ? asan : "") + (asan && *asan ? ":" : "") +
                                         "verify_asan_link_order=0"});
    PtyDoor door(o);
    LogOn(door);
    const VtermScreen& s = door.Screen();
    ASSERT_TRUE(door.WaitForText("Keyboard input time has expired!", 30000)) << s.Dump();
    std::optional<int> code = door.WaitForExit(30000);
    ASSERT_TRUE(code.has_value()) << s.Dump();
    EXPECT_EQ(*code, 0);
    EXPECT_EQ(log.Read(), "");
    // Still there to read after the end, with the dialogue above it.
    EXPECT_TRUE(s.Contains("Keyboard input time has expired!")) << s.Dump();
    EXPECT_TRUE(s.Contains(kQuestion.substr(0, kQuestion.size() - 1))) << s.Dump();
    ExpectRestored(door);
}

TEST(BinaryPtyTest, WithoutATerminalTheLogonEndsWithAMessage) {
    PtyDoorOptions o;
    o.args = {"door.cfg", "/L"};
    o.cwd = kExamples;
    HeadlessRun run = RunWithoutTerminal(o);
    ASSERT_TRUE(run.exitCode.has_value());
    EXPECT_NE(*run.exitCode, 0);
    EXPECT_NE(run.err.find(std::string(kBlock) + " Local Logon"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("no terminal"), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
}

TEST(BinaryPtyTest, WithoutATerminalAFatalMessageGoesToStandardError) {
    PtyDoorOptions o;
    o.args = {"no-such-door.cfg"};
    o.cwd = kExamples;
    HeadlessRun run = RunWithoutTerminal(o);
    ASSERT_TRUE(run.exitCode.has_value());
    EXPECT_EQ(*run.exitCode, 0);
    EXPECT_EQ(run.err, std::string(kBlock) + " ERROR: Unable to open file 'no-such-door.cfg'!\n");
}
}  // namespace
