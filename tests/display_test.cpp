// The sysop's terminal, in-process, on a pseudo-terminal: the real ncursesw
// renderer and key source open the pty's slave as their terminal (as the
// door opens /dev/tty), the test types at the master side and renders what
// comes out of it with libvterm.
//
// Keys: tables of the byte strings terminals send against the PC codes in
// the keyboard queue, for several TERM values, plus each TERM's own terminfo
// key strings. Picture: every CP437 glyph, every attribute in 16, 8 and no
// colours, the cursor, lazy redraw, hand-over to a child, resize, and the
// end (terminal restored, the screen's text left behind).
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/display.h"
#include "platform/display_cp437.h"
#include "platform/display_terminal.h"
#include "platform/keyboard.h"
#include "platform/video.h"
#include "support/pty_door.h"
#include "support/vterm_screen.h"

// Last: its capability macros (lines, columns) would rename ordinary words.
#include <curses.h>
#include <term.h>
#undef lines
#undef columns

namespace {
using Clock = std::chrono::steady_clock;

int64_t MsSince(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

void SleepMs(int ms) {
    timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&ts, nullptr);
}

// A pty pair: the display opens the slave by name; the test holds the
// master (keys in, picture out) and a slave descriptor to read its modes.
class PtyPair {
public:
    explicit PtyPair(int columns = 80, int rows = 25) {
        winsize size{};
        size.ws_col = static_cast<unsigned short>(columns);
        size.ws_row = static_cast<unsigned short>(rows);
        termios modes = ShellTerminalModes();
        char name[256];
        if (openpty(&master_, &slave_, name, &modes, &size) == 0) {
            slaveName_ = name;
            fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
        }
    }
    ~PtyPair() {
        if (master_ >= 0) close(master_);
        if (slave_ >= 0) close(slave_);
    }
    bool ok() const { return master_ >= 0; }
    const char* slaveName() const { return slaveName_.c_str(); }
    int slave() const { return slave_; }

    void Write(std::string_view bytes) {
        ssize_t n = write(master_, bytes.data(), bytes.size());
        ASSERT_EQ(n, static_cast<ssize_t>(bytes.size()));
    }
    // What the terminal received, once it has been quiet for quietMs (a
    // pty hands bytes on asynchronously, so "written" is not yet "readable").
    std::string Take(int quietMs = 30) {
        std::string out;
        char buf[65536];
        pollfd p{master_, POLLIN, 0};
        while (poll(&p, 1, quietMs) > 0) {
            ssize_t n = read(master_, buf, sizeof buf);
            if (n <= 0) break;
            out.append(buf, static_cast<size_t>(n));
        }
        return out;
    }
    void Resize(int columns, int rows) {
        winsize size{};
        size.ws_col = static_cast<unsigned short>(columns);
        size.ws_row = static_cast<unsigned short>(rows);
        ioctl(master_, TIOCSWINSZ, &size);
    }

private:
    int master_ = -1, slave_ = -1;
    std::string slaveName_;
};

// Platform state the display touches, back to how a test found it.
void ResetPlatform() {
    ClockSetDevice(nullptr);
    ConsoleReset();
    KeyboardClear();
    KeyboardSetSource(nullptr);
    BiosSetVideoModeAtStart(3);
}

class TerminalTest : public ::testing::Test {
protected:
    void Open(const char* term) {
        ResetPlatform();
        ASSERT_TRUE(pty.ok());
        ASSERT_TRUE(DisplayOpen(pty.slaveName(), term)) << term;
        Render();
    }
    void TearDown() override {
        DisplayShutdown();
        pty.Take(5);
        ResetPlatform();
    }
    // Feeds what the terminal received so far into the screen.
    void Render() { screen.Feed(pty.Take()); }
    void Draw() {
        DisplayRefresh();
        Render();
    }
    void Put(int column, int row, Byte ch, Byte attr) {
        Byte* cell = &VideoMemory[((row - 1) * kScreenColumns + column - 1) * 2];
        cell[0] = ch;
        cell[1] = attr;
        DisplayMarkDirty();
    }

    PtyPair pty;
    VtermScreen screen;
};

// ---- Keys ---------------------------------------------------------------------

struct KeyCase {
    const char* what;
    std::string bytes;
    std::vector<int> codes;  // bytes of the keyboard queue; 0 opens an extended key
};

std::vector<int> Ext(int scan) { return {0, scan}; }

// Key strings of xterm, tmux/screen, rxvt and the Linux console, which the
// door knows whatever TERM says.
const std::vector<KeyCase>& CommonKeys() {
    static const std::vector<KeyCase> cases = {
        {"Enter", "\r", {13}},
        {"Backspace DEL", "\x7f", {8}},
        {"Backspace BS", "\x08", {8}},
        {"Tab", "\t", {9}},
        {"Ctrl-A", "\x01", {1}},
        {"Ctrl-\\ is no quit signal", "\x1c", {28}},
        {"Ctrl-S is no flow control", "\x13", {19}},
        {"Ctrl-Q", "\x11", {17}},
        {"Ctrl-V is no literal-next", "\x16", {22}},
        {"Ctrl-O", "\x0f", {15}},
        {"letter", "q", {'q'}},
        {"Esc alone", "\x1b", {27}},
        {"xterm F1", "\x1bOP", Ext(59)},
        {"xterm F2", "\x1bOQ", Ext(60)},
        {"xterm F3", "\x1bOR", Ext(61)},
        {"xterm F4", "\x1bOS", Ext(62)},
        {"xterm F5", "\x1b[15~", Ext(63)},
        {"xterm F6", "\x1b[17~", Ext(64)},
        {"xterm F7", "\x1b[18~", Ext(65)},
        {"xterm F8", "\x1b[19~", Ext(66)},
        {"xterm F9", "\x1b[20~", Ext(67)},
        {"xterm F10", "\x1b[21~", Ext(68)},
        {"rxvt F1", "\x1b[11~", Ext(59)},
        {"rxvt F2", "\x1b[12~", Ext(60)},
        {"rxvt F3", "\x1b[13~", Ext(61)},
        {"rxvt F4", "\x1b[14~", Ext(62)},
        {"Linux F1", "\x1b[[A", Ext(59)},
        {"Linux F2", "\x1b[[B", Ext(60)},
        {"Linux F3", "\x1b[[C", Ext(61)},
        {"Linux F4", "\x1b[[D", Ext(62)},
        {"Linux F5", "\x1b[[E", Ext(63)},
        {"tmux Home", "\x1b[1~", Ext(71)},
        {"tmux End", "\x1b[4~", Ext(79)},
        {"rxvt Home", "\x1b[7~", Ext(71)},
        {"rxvt End", "\x1b[8~", Ext(79)},
        {"xterm Home", "\x1b[H", Ext(71)},
        {"xterm End", "\x1b[F", Ext(79)},
        {"xterm app Home", "\x1bOH", Ext(71)},
        {"xterm app End", "\x1bOF", Ext(79)},
        {"Up", "\x1b[A", Ext(72)},
        {"app Up", "\x1bOA", Ext(72)},
        {"Down", "\x1b[B", Ext(80)},
        {"app Down", "\x1bOB", Ext(80)},
        {"Right", "\x1b[C", Ext(77)},
        {"Left", "\x1b[D", Ext(75)},
        {"app Left", "\x1bOD", Ext(75)},
        {"PgUp", "\x1b[5~", Ext(73)},
        {"PgDn", "\x1b[6~", Ext(81)},
        {"Ins", "\x1b[2~", Ext(82)},
        {"Del", "\x1b[3~", Ext(83)},
        {"Shift+F1", "\x1b[1;2P", Ext(84)},
        {"Ctrl+F10", "\x1b[21;5~", Ext(103)},
        {"Alt+F9", "\x1b[20;3~", Ext(112)},
        {"Ctrl+Up", "\x1b[1;5A", Ext(141)},
        {"Ctrl+Left", "\x1b[1;5D", Ext(115)},
        {"Shift+Right is Right", "\x1b[1;2C", Ext(77)},
        {"Alt+Home", "\x1b[1;3H", Ext(151)},
        {"Ctrl+PgDn", "\x1b[6;5~", Ext(118)},
        {"Ctrl+Alt+Del is Alt+Del", "\x1b[3;7~", Ext(163)},
        {"Alt+d", "\x1b" "d", Ext(32)},
        {"Alt+D", "\x1b" "D", Ext(32)},
        {"Alt+q", "\x1bq", Ext(16)},
        {"Alt+m", "\x1bm", Ext(50)},
        {"Alt+z", "\x1bz", Ext(44)},
        {"Alt+O", "\x1bO", Ext(24)},
        {"Esc then a digit", "\x1b" "1", {27, '1'}},
        {"e acute", "\xc3\xa9", {0x82}},
        {"u umlaut", "\xc3\xbc", {0x81}},
        {"pound", "\xc2\xa3", {0x9C}},
        {"light shade", "\xe2\x96\x91", {0xB0}},
        {"beta for sharp s", "\xce\xb2", {0xE1}},
        {"euro: no CP437 byte", "\xe2\x82\xac", {}},
    };
    return cases;
}

class KeyDecodingTest : public TerminalTest, public ::testing::WithParamInterface<const char*> {
protected:
    void SetUp() override { Open(GetParam()); }

    // Types bytes and collects the key codes that reach the queue: waits for
    // the expected number, then a little past the escape delay for more.
    std::vector<int> Type(std::string_view bytes, size_t expected) {
        pty.Take(0);
        pty.Write(bytes);
        std::vector<int> got;
        auto start = Clock::now();
        while (got.size() < expected && MsSince(start) < 2000)
            if (KeyPressed()) got.push_back(ReadKey());
        auto settle = Clock::now();
        while (MsSince(settle) < 60)
            if (KeyPressed()) got.push_back(ReadKey());
        return got;
    }
};

TEST_P(KeyDecodingTest, CommonKeyStrings) {
    for (const KeyCase& k : CommonKeys())
        EXPECT_EQ(Type(k.bytes, k.codes.size()), k.codes) << GetParam() << ": " << k.what;
}

TEST_P(KeyDecodingTest, TerminfoKeyStrings) {
    struct Cap {
        const char* name;
        std::vector<int> codes;
    };
    const Cap caps[] = {
        {"kf1", Ext(59)},   {"kf2", Ext(60)},   {"kf3", Ext(61)},   {"kf4", Ext(62)},
        {"kf5", Ext(63)},   {"kf6", Ext(64)},   {"kf7", Ext(65)},   {"kf8", Ext(66)},
        {"kf9", Ext(67)},   {"kf10", Ext(68)},  {"khome", Ext(71)}, {"kcuu1", Ext(72)},
        {"kpp", Ext(73)},   {"kcub1", Ext(75)}, {"kcuf1", Ext(77)}, {"kend", Ext(79)},
        {"kcud1", Ext(80)}, {"knp", Ext(81)},   {"kich1", Ext(82)}, {"kdch1", Ext(83)},
        {"kbs", {8}},
    };
    int tried = 0;
    for (const Cap& c : caps) {
        const char* s = tigetstr(const_cast<char*>(c.name));
        if (!s || s == reinterpret_cast<const char*>(-1)) continue;
        ++tried;
        EXPECT_EQ(Type(s, c.codes.size()), c.codes) << GetParam() << ": terminfo " << c.name;
    }
    EXPECT_GE(tried, 15) << GetParam();
}

TEST_P(KeyDecodingTest, EscapeAloneComesAfterAShortDelay) {
    pty.Write("\x1b");
    auto start = Clock::now();
    while (!KeyPressed() && MsSince(start) < 2000) {
    }
    int64_t ms = MsSince(start);
    ASSERT_EQ(ReadKey(), 27);
    EXPECT_LT(ms, 600) << "ESC waited like ncurses' default second";
}

TEST_P(KeyDecodingTest, EscapeThenLetterLaterIsNoAltKey) {
    EXPECT_EQ(Type("\x1b", 1), (std::vector<int>{27}));  // polled as the door polls
    EXPECT_EQ(Type("d", 1), (std::vector<int>{'d'}));
}

INSTANTIATE_TEST_SUITE_P(Terms, KeyDecodingTest,
                         ::testing::Values("xterm", "xterm-256color", "screen", "tmux-256color",
                                           "linux", "rxvt"),
                         [](const auto& info) {
                             std::string n = info.param;
                             for (char& c : n)
                                 if (c == '-') c = '_';
                             return n;
                         });

// ---- Picture ------------------------------------------------------------------

// The IBM PC's glyphs, byte 0 to 255, as a reference written out by hand.
const std::u32string kCp437 =
    U" ☺☻♥♦♣♠•◘○◙♂♀♪♫☼►◄↕‼¶§▬↨↑↓→←∟↔▲▼"
    U" !\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_"
    U"`abcdefghijklmnopqrstuvwxyz{|}~⌂"
    U"ÇüéâäàåçêëèïîìÄÅÉæÆôöòûùÿÖÜ¢£¥₧ƒáíóúñÑªº¿⌐¬½¼¡«»"
    U"░▒▓│┤╡╢╖╕╣║╗╝╜╛┐└┴┬├─┼╞╟╚╔╩╦╠═╬╧╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀"
    U"αßΓπΣσµτΦΘΩδ∞φε∩≡±≥≤⌠⌡÷≈°∙·√ⁿ²■\u00A0";

std::string Utf8(char32_t u) {
    char buf[4];
    return std::string(buf, static_cast<size_t>(Utf8Encode(u, buf)));
}

// PC colour number (blue 1, red 4) to the terminal's palette (red 1, blue 4).
constexpr int kAnsiOfPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};

TEST_F(TerminalTest, EveryGlyphOfCodePage437) {
    ASSERT_EQ(kCp437.size(), 256u);
    Open("xterm-256color");
    for (int b = 0; b < 256; ++b) Put(b % 64 + 1, b / 64 + 1, static_cast<Byte>(b), 7);
    Draw();
    for (int b = 0; b < 256; ++b) {
        int column = b % 64 + 1, row = b / 64 + 1;
        EXPECT_EQ(screen.Text(column, row), Utf8(kCp437[static_cast<size_t>(b)])) << "byte " << b;
        if (b != 0 && b != 32) {
            EXPECT_EQ(screen.Cp437(column, row), b) << "byte " << b;
        }
    }
    EXPECT_EQ(screen.Text(65, 1), " ");  // nothing spilled over: one column each
}

TEST_F(TerminalTest, SixteenForegroundsEightBackgroundsBlink) {
    Open("xterm-256color");
    EXPECT_EQ(DisplayColourMode(), DisplayColours::Sixteen);
    EXPECT_EQ(BiosVideoModeAtStart(), 3);
    for (int a = 0; a < 256; ++a) Put(a % 64 + 1, a / 64 + 1, 'A', static_cast<Byte>(a));
    Draw();
    for (int a = 0; a < 256; ++a) {
        int column = a % 64 + 1, row = a / 64 + 1;
        int fg = a & 15, bg = (a >> 4) & 7;
        EXPECT_EQ(screen.Fg(column, row), kAnsiOfPc[fg & 7] + (fg & 8)) << "attribute " << a;
        EXPECT_EQ(screen.Bg(column, row), kAnsiOfPc[bg]) << "attribute " << a;
        EXPECT_EQ(screen.Blink(column, row), (a & 0x80) != 0) << "attribute " << a;
        EXPECT_FALSE(screen.Bold(column, row)) << "attribute " << a;
        EXPECT_EQ(screen.Text(column, row), "A") << "attribute " << a;
    }
    // The rest of the screen: light grey on black, never the terminal's default.
    EXPECT_EQ(screen.Fg(80, 25), 7);
    EXPECT_EQ(screen.Bg(80, 25), 0);
}

TEST_F(TerminalTest, EightColoursShowBrightAsBold) {
    Open("xterm");
    EXPECT_EQ(DisplayColourMode(), DisplayColours::Eight);
    EXPECT_EQ(BiosVideoModeAtStart(), 3);
    for (int a = 0; a < 256; ++a) Put(a % 64 + 1, a / 64 + 1, 'A', static_cast<Byte>(a));
    Draw();
    for (int a = 0; a < 256; ++a) {
        int column = a % 64 + 1, row = a / 64 + 1;
        int fg = a & 15, bg = (a >> 4) & 7;
        EXPECT_EQ(screen.Bg(column, row), kAnsiOfPc[bg]) << "attribute " << a;
        EXPECT_EQ(screen.Blink(column, row), (a & 0x80) != 0) << "attribute " << a;
        EXPECT_EQ(screen.Fg(column, row), kAnsiOfPc[fg & 7]) << "attribute " << a;
        EXPECT_EQ(screen.Bold(column, row), (fg & 8) != 0) << "attribute " << a;
        EXPECT_EQ(screen.Text(column, row), "A") << "attribute " << a;
    }
}

TEST_F(TerminalTest, NoColoursIsTheMonochromeAdapter) {
    Open("vt100");
    EXPECT_EQ(DisplayColourMode(), DisplayColours::Mono);
    EXPECT_EQ(BiosVideoModeAtStart(), 7);
    struct Case {
        Byte attr;
        const char* text;
        bool reverse, underline, bold, blink;
    };
    const Case cases[] = {
        {0x07, "A", false, false, false, false},  // normal
        {0x0F, "A", false, false, true, false},   // intense
        {0x01, "A", false, true, false, false},   // underline
        {0x09, "A", false, true, true, false},    // intense underline
        {0x70, "A", true, false, false, false},   // reverse: the status line
        {0x87, "A", false, false, false, true},   // blinking
        {0x00, " ", false, false, false, false},  // invisible
    };
    int column = 1;
    for (const Case& c : cases) Put(column++, 1, 'A', c.attr);
    Draw();
    column = 1;
    for (const Case& c : cases) {
        EXPECT_EQ(screen.Text(column, 1), c.text) << int{c.attr};
        EXPECT_EQ(screen.Reverse(column, 1), c.reverse) << int{c.attr};
        EXPECT_EQ(screen.Underline(column, 1), c.underline) << int{c.attr};
        EXPECT_EQ(screen.Bold(column, 1), c.bold) << int{c.attr};
        EXPECT_EQ(screen.Blink(column, 1), c.blink) << int{c.attr};
        ++column;
    }
}

TEST_F(TerminalTest, CursorFollowsTheConsoleAndItsShape) {
    Open("xterm-256color");
    ConsoleGotoXY(10, 5);
    Draw();
    EXPECT_EQ(screen.CursorColumn(), 10);
    EXPECT_EQ(screen.CursorRow(), 5);
    EXPECT_TRUE(screen.CursorVisible());
    Word shape = BiosGetCursorShape();
    BiosSetCursorShape(0x2000);
    Draw();
    EXPECT_FALSE(screen.CursorVisible());
    BiosSetCursorShape(shape);
    ConsoleWindow(1, 24, 80, 25);
    ConsoleWrite("x");
    Draw();
    EXPECT_TRUE(screen.CursorVisible());
    EXPECT_EQ(screen.CursorColumn(), 2);
    EXPECT_EQ(screen.CursorRow(), 24);
}

TEST_F(TerminalTest, RedrawIsLazyButLongOutputIsSeen) {
    Open("xterm-256color");
    // A few changes are drawn when the door next waits, not as they happen.
    ConsoleWrite("short");
    Render();
    EXPECT_FALSE(screen.Contains("short"));
    Draw();
    EXPECT_TRUE(screen.Contains("short"));
    // Long output shows while it runs, without a refresh.
    SleepMs(20);
    for (int i = 0; i < 40; ++i) ConsoleWrite("line of output\r\n");
    Render();
    EXPECT_TRUE(screen.Contains("line of output")) << screen.Dump();
}

TEST_F(TerminalTest, OnlyChangedCellsAreSent) {
    Open("xterm-256color");
    for (int row = 1; row <= 25; ++row) {
        ConsoleGotoXY(1, static_cast<Integer>(row));
        ConsoleWrite("the same text on every row of the screen, drawn once");
    }
    Draw();
    ConsoleGotoXY(5, 12);
    ConsoleWrite("X");
    DisplayRefresh();
    std::string update = pty.Take();
    // A cursor move, the colour and the character: not a repaint of the row.
    EXPECT_LT(update.size(), 80u) << "one changed cell cost " << update.size() << " bytes";
    screen.Feed(update);
    EXPECT_EQ(screen.Text(5, 12), "X");
}

TEST_F(TerminalTest, ChildGetsTheTerminalAndTheDoorTakesItBack) {
    Open("xterm-256color");
    ConsoleWrite("door screen");
    Draw();
    EXPECT_TRUE(screen.AltScreen());
    DisplaySuspend();
    Render();
    EXPECT_FALSE(screen.AltScreen());
    EXPECT_TRUE(screen.CursorVisible());
    termios lent{};
    tcgetattr(pty.slave(), &lent);
    EXPECT_TRUE(lent.c_lflag & ICANON);
    EXPECT_TRUE(lent.c_lflag & ECHO);
    DisplayResume();
    Render();
    EXPECT_TRUE(screen.AltScreen());
    EXPECT_EQ(screen.RowText(1), "door screen");
    termios back{};
    tcgetattr(pty.slave(), &back);
    EXPECT_FALSE(back.c_lflag & ICANON);
    EXPECT_TRUE(back.c_lflag & ISIG);  // Ctrl-C is still the Ctrl-Break signal
    pty.Write("\x1bOP");  // keys work again
    auto start = Clock::now();
    while (!KeyPressed() && MsSince(start) < 2000) {
    }
    EXPECT_EQ(ReadKey(), 0);
    EXPECT_EQ(ReadKey(), 59);
}

TEST_F(TerminalTest, ResizeRepaintsTheWholePicture) {
    Open("xterm-256color");
    ConsoleWrite("before the resize");
    Draw();
    pty.Resize(100, 30);
    raise(SIGWINCH);  // the slave is not this process's terminal: no signal of its own
    VtermScreen bigger(100, 30);
    bigger.Feed("\x1b[?1049h");
    KeyPressed();
    bigger.Feed(pty.Take());
    EXPECT_EQ(bigger.RowText(1), "before the resize") << bigger.Dump();
}

TEST_F(TerminalTest, EndRestoresTheTerminalAndLeavesTheTextBehind) {
    termios before{};
    tcgetattr(pty.slave(), &before);
    Open("xterm-256color");
    ConsoleWrite("\xFE ERROR: Unable to open file 'x'!\r\n\r\nthird row   ");
    BiosSetCursorShape(0x2000);
    DisplaySetFarewell("farewell text\n");
    DisplayShutdown();
    Render();
    EXPECT_FALSE(screen.AltScreen());
    EXPECT_TRUE(screen.CursorVisible());
    EXPECT_EQ(screen.RowText(1), "\xE2\x96\xA0 ERROR: Unable to open file 'x'!") << screen.Dump();
    EXPECT_EQ(screen.RowText(2), "");
    EXPECT_EQ(screen.RowText(3), "third row");
    EXPECT_EQ(screen.RowText(4), "farewell text");
    termios after{};
    tcgetattr(pty.slave(), &after);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(std::memcmp(after.c_cc, before.c_cc, sizeof before.c_cc), 0);
    DisplayShutdown();  // twice is harmless
    DisplaySetFarewell("");
    EXPECT_EQ(pty.Take(), "");
}

TEST_F(TerminalTest, BlankScreenAtTheEndLeavesNothing) {
    Open("xterm-256color");
    ConsoleClear();
    DisplayShutdown();
    Render();
    EXPECT_EQ(screen.ScreenText(), std::string(24, '\n'));
    EXPECT_EQ(screen.CursorRow(), 1);
}

TEST_F(TerminalTest, HeadlessDrawsNothingAndEndsOnStandardError) {
    ResetPlatform();
    EXPECT_FALSE(DisplayOpen(nullptr, nullptr));
    EXPECT_FALSE(DisplayActive());
    EXPECT_EQ(BiosVideoModeAtStart(), 3);
    ConsoleWrite("\xFE Local Logon\r\n");
    DisplayRefresh();
    DisplayBeep();
    DisplaySetFarewell("no terminal\n");
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    int savedErr = dup(2);
    dup2(pipeFds[1], 2);
    DisplayShutdown();
    dup2(savedErr, 2);
    close(savedErr);
    close(pipeFds[1]);
    char buf[256];
    ssize_t n = read(pipeFds[0], buf, sizeof buf);
    close(pipeFds[0]);
    DisplaySetFarewell("");
    EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0),
              "\xE2\x96\xA0 Local Logon\nno terminal\n");
}

TEST_F(TerminalTest, NoTerminalAtThePathIsHeadless) {
    ResetPlatform();
    EXPECT_FALSE(DisplayOpen("/dev/null", "xterm"));
    EXPECT_FALSE(DisplayActive());
    DisplayShutdown();
}

TEST_F(TerminalTest, UnknownTermFallsBackToXterm) {
    Open("no-such-terminal-type");
    EXPECT_TRUE(DisplayActive());
    EXPECT_EQ(DisplayColourMode(), DisplayColours::Eight);
}

TEST_F(TerminalTest, DumbTerminalCannotShowTheScreen) {
    ResetPlatform();
    EXPECT_FALSE(DisplayOpen(pty.slaveName(), "dumb"));
}

TEST(Cp437, TypedAndGlyphInverses) {
    for (int b = 128; b < 256; ++b) {
        Byte back = 0;
        EXPECT_TRUE(Cp437FromTyped(Cp437Glyph(static_cast<Byte>(b)), back));
        EXPECT_EQ(back, b);
    }
    for (int b = 1; b < 256; ++b) {
        Byte back = 0;
        EXPECT_TRUE(Cp437FromGlyph(Cp437Glyph(static_cast<Byte>(b)), back));
        EXPECT_EQ(back, b == 32 ? 32 : b);
    }
    Byte b;
    EXPECT_FALSE(Cp437FromTyped(U'\u263A', b));  // a smiley is no key
    EXPECT_FALSE(Cp437FromTyped(U'\u20AC', b));
}

// The table lookup against the glyph table itself, over every Unicode value:
// a character maps back exactly when some byte shows it, and to that byte.
TEST(Cp437, UnicodeLookupOverAllCharacters) {
    std::map<char32_t, Byte> glyphs;
    for (int b = 255; b >= 1; --b) glyphs[Cp437Glyph(static_cast<Byte>(b))] = static_cast<Byte>(b);
    for (char32_t u = 0; u <= 0x10FFFF; ++u) {
        Byte back = 0;
        bool found = Cp437FromUnicode(u, back);
        auto it = glyphs.find(u);
        ASSERT_EQ(found, it != glyphs.end()) << std::hex << static_cast<unsigned>(u);
        if (found) {
            ASSERT_EQ(back, it->second) << std::hex << static_cast<unsigned>(u);
        }
    }
}
}  // namespace
