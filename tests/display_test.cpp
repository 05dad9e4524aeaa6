// The sysop's terminal, in-process, on a pseudo-terminal: the real ncursesw
// renderer opens the pty's slave as its terminal (as the door opens
// /dev/tty) and the test renders what comes out of the master with libvterm.
// Every CP437 glyph, every attribute in 16, 8 and no colours, the cursor,
// lazy redraw, hand-over to a child, resize, and the end (terminal restored,
// the screen's text left behind).
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/host/clock.h"
#include "platform/host/display.h"
#include "platform/pc/cp437.h"
#include "platform/host/display_terminal.h"
#include "platform/pc/keyboard.h"
#include "platform/pc/video.h"
#include "support/terminal_fixture.h"
#include "support/vterm_screen.h"

// Last: its capability macros (lines, columns) would rename ordinary words.
#include <curses.h>
#include <term.h>
#undef lines
#undef columns

namespace {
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
        EXPECT_EQ(screen.Fg(column, row), VtermScreen::PaletteOfPc(fg)) << "attribute " << a;
        EXPECT_EQ(screen.Bg(column, row), VtermScreen::PaletteOfPc(bg)) << "attribute " << a;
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
        EXPECT_EQ(screen.Bg(column, row), VtermScreen::PaletteOfPc(bg)) << "attribute " << a;
        EXPECT_EQ(screen.Blink(column, row), (a & 0x80) != 0) << "attribute " << a;
        EXPECT_EQ(screen.Fg(column, row), VtermScreen::PaletteOfPc(fg & 7)) << "attribute " << a;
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
    // Not the process's controlling terminal: read raw again, so that its
    // Ctrl-C is a key (the sysop's Ctrl-Break), never a signal to its session.
    EXPECT_FALSE(back.c_lflag & ISIG);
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
