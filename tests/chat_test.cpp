// Chat mode driven by the fake keyboard, no caller: the split screen's
// layout, word wrap, scrolling halves and ending, and line mode's word wrap.
// Checks are made on the local screen's cells while the chat runs.
#include <vector>
#include <string>

#include "session/session.h"
#include "platform/pc/keyboard.h"
#include "platform/pc/uart.h"
#include "platform/pc/video.h"
#include "serial/com.h"
#include "support/chat_script.h"
#include "sysop/sysop.h"
#include "terminal/input.h"
#include "terminal/output.h"
#include "terminal/screen.h"
#include "terminal/status.h"

// Keys and Check only line up steps; RunChat then plays them in order, so a check sees the screen
// as the keys queued before it left it. Each script ends with Esc, without which the chat would
// not return here.
TEST_F(ChatTest, SplitScreenHasItsDividerAndTheSysopsHalf) {
    Keys("Hello");
    Check([] {
        EXPECT_EQ(ScreenRow(11), Divider());
        EXPECT_EQ(ScreenAttr(1, 11), 14);
        EXPECT_EQ(ScreenAttr(33, 11), 14);
        // The divider's middle, 11 columns from 34 to 44, has its own colour; columns 33 and 45 on
        // either side are already back in 14.
        for (int c = 34; c <= 44; ++c) EXPECT_EQ(ScreenAttr(c, 11), 10) << c;
        EXPECT_EQ(ScreenAttr(45, 11), 14);
        EXPECT_EQ(ScreenAttr(80, 11), 14);
        EXPECT_EQ(ScreenRowTrimmed(1), "Hello");
        EXPECT_EQ(ScreenAttr(1, 1), 15);
        for (int r = 2; r <= 23; ++r) {
            if (r != 11) {
                EXPECT_EQ(ScreenRowTrimmed(r), "") << r;
            }
        }
        EXPECT_TRUE(DoorSession.inChat);
        EXPECT_EQ(ConsoleWhereX(), 6);
    });
    Keys("\x1b");
    RunChat();
    EXPECT_FALSE(DoorSession.inChat);
}

TEST_F(ChatTest, SysopsHalfWrapsScrollsAndErases) {
    struct Case {
        const char* name;
        std::string keys;
        // Rows past the end of this list must be blank.
        std::vector<std::string> rows;  // rows 1.. of the sysop's half, trimmed
        Integer column, row;            // where typing goes on
    };
    const std::string full = Repeat('a', 79);
    // In the last case nine Enters lead from row 1 to row 10, where 75 x's and " wor" fill columns
    // 1 to 79. The l forces a wrap, so rows 7 to 10 become rows 1 to 4: three empty ones, then the
    // x's. The word lands on row 5 and leaves the cursor in column 5.
    const Case cases[] = {
        {"the 80th letter starts the next row", full + "b", {full, "b"}, 2, 2},
        {"wor and a blank move down as worl", Repeat('x', 75) + " wor" + "l", {Repeat('x', 75), "worl"}, 5, 2},
        {"a blank in column 79 starts the next row", Repeat('a', 78) + " b", {Repeat('a', 78), "b"}, 2, 2},
        {"a blank after a full row is dropped", full + " b", {full, "b"}, 2, 2},
        {"Enter", "ab\rcd", {"ab", "cd"}, 3, 2},
        {"BS at column 1 does nothing", "\b\bab\b\b\bc", {"c"}, 2, 1},
        {"BS erases", "abc\bd", {"abd"}, 4, 1},
        {"FF is ignored", "a\x0c" "b", {"ab"}, 3, 1},
        {"wrapping on row 10 scrolls the half",
         Repeat('\r', 9) + Repeat('x', 75) + " wor" + "l",
         {"", "", "", Repeat('x', 75), "worl"}, 5, 5},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Each case needs a fresh screen and script. The framework calls SetUp and TearDown around
        // the whole test as well, so both must bear running twice in a row.
        SetUp();
        Keys(k.keys);
        // The check holds k by reference, which is valid because RunChat plays it within the same
        // turn of the loop.
        Check([&] {
            for (int r = 1; r <= 10; ++r) {
                std::string want = r <= static_cast<int>(k.rows.size()) ? k.rows[r - 1] : "";
                EXPECT_EQ(ScreenRowTrimmed(r), want) << "row " << r;
                // An empty row has no text whose colour matters, so its attribute is not compared.
                if (!want.empty()) {
                    EXPECT_EQ(ScreenAttr(1, r), 15) << "row " << r;
                }
            }
            EXPECT_EQ(ScreenRow(11), Divider());
            EXPECT_EQ(ConsoleWhereX(), k.column);
            EXPECT_EQ(ConsoleWhereY(), k.row);
        });
        Keys("\x1b");
        RunChat();
        TearDown();
    }
}

// The tenth Enter is struck on row 10 and scrolls: rows 7 to 10 move to 1 to 4, and typing goes on
// at row 5.
TEST_F(ChatTest, EnterOnRowTenKeepsTheLastFourRows) {
    for (int i = 1; i <= 10; ++i) Keys("line" + std::to_string(i) + "\r");
    Check([] {
        EXPECT_EQ(ScreenRowTrimmed(1), "line7");
        EXPECT_EQ(ScreenRowTrimmed(2), "line8");
        EXPECT_EQ(ScreenRowTrimmed(3), "line9");
        EXPECT_EQ(ScreenRowTrimmed(4), "line10");
        for (int r = 1; r <= 4; ++r) EXPECT_EQ(ScreenAttr(1, r), 15);
        // Rows 5 to 10 held text before the scroll, so this catches a move that forgets to clear
        // what it left behind.
        for (int r = 5; r <= 10; ++r) EXPECT_EQ(ScreenRowTrimmed(r), "") << r;
        EXPECT_EQ(ScreenRow(11), Divider());
        EXPECT_EQ(ConsoleWhereX(), 1);
        EXPECT_EQ(ConsoleWhereY(), 5);
    });
    Keys("z");
    Check([] { EXPECT_EQ(ScreenRowTrimmed(5), "z"); });
    Keys("\x1b");
    RunChat();
}

// No chat runs here: the rows are painted by hand and the scroll is called directly, with the
// divider's row as its argument.
TEST_F(ChatTest, CallersHalfScrollsToRowsTwelveToFifteen) {
    DoorWrite("\x0c");
    for (int r = 11; r <= 22; ++r) {
        DoorGotoXY(1, static_cast<Integer>(r));
        DoorSetColor(r == 11 || r == 22 ? 14 : 3, 0);
        DoorWrite(PStr(("row" + std::to_string(r)).c_str()));
    }
    ChatScrollHalf(11);
    for (int r = 12; r <= 15; ++r) {
        // The last four rows of the half move up by six: row 18 to 12, row 21 to 15.
        EXPECT_EQ(ScreenRowTrimmed(r), "row" + std::to_string(r + 6));
        // The text was painted in 3, so 11 shows that the scroll sets the colour itself, across
        // the full width, and does not carry the old one along.
        EXPECT_EQ(ScreenAttr(1, r), 11);
        EXPECT_EQ(ScreenAttr(80, r), 11);
    }
    for (int r = 16; r <= 21; ++r) EXPECT_EQ(ScreenRowTrimmed(r), "") << r;
    // Rows 11 and 22 border the half and must not move.
    EXPECT_EQ(ScreenRowTrimmed(11), "row11");
    EXPECT_EQ(ScreenRowTrimmed(22), "row22");
    EXPECT_EQ(ConsoleWhereX(), 1);
    EXPECT_EQ(ConsoleWhereY(), 16);
}

TEST_F(ChatTest, SysopFunctionKeysWorkInTheChat) {
    Keys("a");
    Extended(scan::F7);
    Extended(scan::F10);  // already chatting: nothing
    Extended(scan::Home);
    Keys("b");
    Check([] {
        EXPECT_EQ(DoorSession.minutesAllowed, 65);
        EXPECT_TRUE(DoorSession.statusHelpShown);
        EXPECT_EQ(ScreenRow(24).substr(0, 20), " [F6] Take 5 Minutes");
        // The letters typed before and after the function keys stand side by side, so none of
        // those keys left a character or moved the cursor.
        EXPECT_EQ(ScreenRowTrimmed(1), "ab");
        EXPECT_EQ(ScreenRow(11), Divider());
    });
    Keys("\x1b");
    RunChat();
}

// No Esc is queued: F9 alone must end the program from inside RunChat, and ExitCodeOf picks up the
// exit code.
TEST_F(ChatTest, F9EndsTheDoorFromTheChat) {
    Keys("bye");
    Extended(scan::F9);
    EXPECT_EQ(ExitCodeOf([&] { RunChat(); }), 0);
}

// Both screens come back as they were at F10, whichever layout the chat
// used; a probe's ANSI answer lasts only for the chat.
TEST_F(ChatTest, EscGivesBackTheScreenTheCursorAndTheColour) {
    for (bool ansi : {true, false}) {
        SCOPED_TRACE(ansi ? "ANSI caller" : "no ANSI in the drop file");
        SetUp();
        for (int r = 1; r <= 23; ++r)
            for (int c = 1; c <= 80; ++c) {
                Byte* cell = &VideoMemory[((r - 1) * 80 + c - 1) * 2];
                // Letter and attribute follow different sums, so a misplaced restore shows. One
                // column right and one row up gives the same letter, but an attribute that differs
                // by 2.
                cell[0] = static_cast<Byte>('A' + (c + r) % 26);
                cell[1] = static_cast<Byte>(1 + (c * 3 + r) % 120);
            }
        std::vector<Byte> before(VideoMemory, VideoMemory + kVideoBytes);
        ConsoleGotoXY(17, 9);
        textAttr = 0x1E;
        DoorSession.ansiGraphics = ansi;
        Keys("some chat\rmore chat");
        Check([] {
            EXPECT_EQ(ScreenRow(11), Divider());  // the split screen formed
            EXPECT_EQ(ScreenAttr(1, 2), 15);
        });
        Keys("\x1b");
        RunChat();
        EXPECT_EQ(DoorSession.ansiGraphics, ansi);
        EXPECT_FALSE(DoorSession.inChat);
        // The last two cells of row 23 are left out of the comparison; row 24 is the status line's
        // and is checked below.
        for (int r = 1; r <= 23; ++r)
            for (int c = 1; c <= (r == 23 ? 78 : 80); ++c) {
                int i = ((r - 1) * 80 + c - 1) * 2;
                // A fatal assertion stops at the first wrong cell instead of reporting thousands.
                ASSERT_EQ(VideoMemory[i], before[i]) << c << "," << r;
                ASSERT_EQ(VideoMemory[i + 1], before[i + 1]) << c << "," << r;
            }
        EXPECT_EQ(ConsoleWhereX(), 17);
        EXPECT_EQ(ConsoleWhereY(), 9);
        EXPECT_EQ(textAttr, 0x1E);
        EXPECT_EQ(ScreenRow(24).substr(0, 14), " Ada Lovelace ");
        TearDown();
    }
}

// ---- Line mode's word wrap ---------------------------------------------------

TEST_F(ChatTest, ChatPutCharWrapsTheLastWordAtColumn80) {
    struct Case {
        const char* name;
        std::string row;  // what stands on row 5 before the character
        std::string row5, row6;
        Integer column, rowAfter;
    };
    // In the last case the blank is in column 70 and the b's fill 71 to 79. With the cursor at
    // column 80, z takes the nine b's along to row 6, ten letters in all, so the cursor ends in
    // column 11.
    const Case cases[] = {
        {"before column 80 the letter is written", "abc", "abcz", "", 5, 5},
        {"no blank: the letter goes to column 80", Repeat('a', 79), Repeat('a', 79) + "z", "", 1, 6},
        {"column 1 is not examined", " " + Repeat('a', 78), " " + Repeat('a', 78) + "z", "", 1, 6},
        {"the word after the last blank moves down", Repeat('a', 69) + " " + Repeat('b', 9),
         Repeat('a', 69), Repeat('b', 9) + "z", 11, 6},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        SetUp();
        DoorSession.ansiGraphics = false;
        ConsoleGotoXY(1, 5);
        // The row is written directly, not typed through ChatPutChar, so the wrap has to find the
        // last word without having been given its letters.
        DoorWrite(PStr(k.row.c_str()));
        ChatPutChar('z');
        EXPECT_EQ(ScreenRowTrimmed(5), k.row5);
        EXPECT_EQ(ScreenRowTrimmed(6), k.row6);
        EXPECT_EQ(ConsoleWhereX(), k.column);
        EXPECT_EQ(ConsoleWhereY(), k.rowAfter);
        TearDown();
    }
}

TEST_F(ChatTest, LocalProbeIsAnsiAndSendsNothing) {
    // A rate of 0 means no caller. No answer is queued, so the probe must succeed without waiting
    // for one.
    DoorSession.baudRate = 0;
    DoorWrite("abcd");
    EXPECT_TRUE(DetectAnsi());
    EXPECT_EQ(ScreenRowTrimmed(1), "abcd");  // no erase steps either
}
