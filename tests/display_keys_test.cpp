// The sysop's keys, in-process, on a pseudo-terminal: the real ncursesw key
// source opens the pty's slave as its terminal (as the door opens /dev/tty)
// and the test types at the master side. Tables of the byte strings
// terminals send against the PC codes in the keyboard queue, for several
// TERM values, plus each TERM's own terminfo key strings, and the escape key.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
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
    // the expected number, then types a letter and takes every code up to
    // it, so whatever else the bytes made (or left undecided, to turn the
    // letter into something else) shows.
    std::vector<int> Type(std::string_view bytes, size_t expected) {
        pty.Take(0);
        pty.Write(bytes);
        std::vector<int> got;
        auto start = Clock::now();
        while (got.size() < expected && MsSince(start) < PtyDoor::kDefaultWaitMs)
            if (KeyPressed()) got.push_back(ReadKey());
        pty.Write("x");
        start = Clock::now();
        bool scanCode = false;  // the byte after a 0 is an extended key's
        while (MsSince(start) < PtyDoor::kDefaultWaitMs) {
            if (!KeyPressed()) continue;
            int code = ReadKey();
            if (code == 'x' && !scanCode) break;
            scanCode = code == 0 && !scanCode;
            got.push_back(code);
        }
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

}  // namespace
