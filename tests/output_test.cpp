// Door output: what DoorWrite, DoorWriteLn, DoorSetColor and DoorGotoXY
// leave on the local screen and in textAttr, the bytes they send to a caller
// on COM2 (a fake line behind the UART records them), and the colour strings.
#include <memory>
#include <string>

#include "session/session.h"
#include "platform/pc/pc.h"
#include "platform/pc/uart.h"
#include "platform/pc/video.h"
#include "serial/com.h"
#include "support/door_fixture.h"
#include "support/fake_line.h"
#include "terminal/ansi.h"
#include "terminal/output.h"

// Octal escapes take at most three digits, so no character of the text after E can be absorbed
// into the escape. It is a macro because only literals join at compile time: E "[2J" is one
// string.
#define E "\033"

namespace {

// Fixture for the local screen. The window is set after the base fixture's own set-up and covers
// rows 1 to 23, which makes row 23 the one that scrolls and keeps rows 24 and 25 out of reach of
// the cursor.
class OutputTest : public DoorTest {
protected:
    void SetUp() override {
        DoorTest::SetUp();
        ConsoleWindow(1, 1, 80, 23);
    }
};

TEST_F(OutputTest, ColourStrings) {
    // The order is reset, blink (5) for bit 7, bright (1) for bit 3, then foreground and
    // background. PC colours and ANSI digits have red and blue swapped: 0x1E is bright plus 6 on
    // 1, which gives 1;33 and 44.
    struct {
        int attribute;
        const char* expected;
    } cases[] = {
        {0, E "[0;30;40m"},
        {7, E "[0;37;40m"},
        {15, E "[0;1;37;40m"},
        {0x1E, E "[0;1;33;44m"},
        {0x70, E "[0;30;47m"},
        {0x8C, E "[0;5;1;31;40m"},
        {0x80, E "[0;5;30;40m"},
        {0x21, E "[0;34;42m"},
        {0x43, E "[0;36;41m"},
        {0x65, E "[0;35;43m"},
        {0xFF, E "[0;5;1;37;47m"},
    };
    for (auto& c : cases) {
        PString s = BuildAnsiColor(static_cast<Byte>(c.attribute));
        EXPECT_EQ(ToStd(s), c.expected) << c.attribute;
        // The longest form has both blink and bright: the escape byte plus the 13 characters of
        // [0;5;1;37;47m.
        EXPECT_LE(s.length, 14);
    }
}

TEST_F(OutputTest, EmptyWriteChangesNothing) {
    ConsoleGotoXY(5, 6);
    textAttr = 0x1E;
    DoorWrite("");
    DoorWrite(PStr(""));
    EXPECT_EQ(ConsoleWhereX(), 5);
    EXPECT_EQ(ConsoleWhereY(), 6);
    EXPECT_EQ(textAttr, 0x1E);
    for (int row = 1; row <= 25; ++row) EXPECT_EQ(ScreenRowTrimmed(row), "");
}

TEST_F(OutputTest, WriteGoesThroughTheInterpreter) {
    // The sequence names the row first, while ScreenChar and ScreenAttr take the column first. Two
    // letters from column 5 leave the cursor in column 7.
    DoorWrite(E "[3;5H" E "[1;32mhi");
    EXPECT_EQ(ScreenChar(5, 3), 'h');
    EXPECT_EQ(ScreenAttr(5, 3), 0x0A);
    EXPECT_EQ(ConsoleWhereX(), 7);
    EXPECT_EQ(textAttr, 0x0A);
}

// The line end is written in 7 on 0: a line end on the bottom row scrolls,
// and the new row is blanked in the attribute in force at that moment.
TEST_F(OutputTest, LineEndIsInLightGreyAndTheColourComesBack) {
    ConsoleGotoXY(1, 23);
    textAttr = 30;
    DoorWriteLn("x");
    EXPECT_EQ(ScreenChar(1, 22), 'x');
    EXPECT_EQ(ScreenAttr(1, 22), 30);
    EXPECT_EQ(ScreenAttr(1, 23), 7);
    EXPECT_EQ(ScreenAttr(80, 23), 7);
    EXPECT_EQ(textAttr, 30);
    EXPECT_EQ(ConsoleWhereX(), 1);
    EXPECT_EQ(ConsoleWhereY(), 23);
}

TEST_F(OutputTest, ColourLeftByTheTextIsTheOneRestored) {
    textAttr = 30;
    // The text itself changes the colour, so the attribute to restore must be read after the text
    // is written; one saved on entry would bring back 30.
    DoorWriteLn(E "[0;1;31mx");
    EXPECT_EQ(textAttr, 0x0C);
    EXPECT_EQ(ScreenAttr(1, 1), 0x0C);
    EXPECT_EQ(ConsoleWhereY(), 2);
}

TEST_F(OutputTest, WithoutAnsiColourAndCursorCallsDoNothing) {
    DoorSession.ansiGraphics = false;
    ConsoleGotoXY(4, 23);
    textAttr = 30;
    DoorSetColor(12, 1);
    EXPECT_EQ(textAttr, 30);
    DoorGotoXY(33, 11);
    EXPECT_EQ(ConsoleWhereX(), 4);
    EXPECT_EQ(ConsoleWhereY(), 23);
    DoorWriteLn("x");  // line end in the current colour
    EXPECT_EQ(ScreenChar(4, 22), 'x');
    // Without ANSI there is no switch to 7 around the line end, so the scrolled-in row is blanked
    // in 30.
    EXPECT_EQ(ScreenAttr(1, 23), 30);
    EXPECT_EQ(textAttr, 30);
    EXPECT_EQ(ConsoleWhereX(), 1);
}

TEST_F(OutputTest, GotoXYMovesWithinTheWindow) {
    DoorGotoXY(33, 11);
    EXPECT_EQ(ConsoleWhereX(), 33);
    EXPECT_EQ(ConsoleWhereY(), 11);
    DoorGotoXY(1, 23);
    EXPECT_EQ(ConsoleWhereX(), 1);
    EXPECT_EQ(ConsoleWhereY(), 23);
    DoorGotoXY(1, 24);  // the status rows are outside the window
    // The cursor was already on row 23, so this holds whether the move is clamped or ignored.
    EXPECT_EQ(ConsoleWhereY(), 23);
    EXPECT_EQ(ansiSequence.length, 0);
}

TEST_F(OutputTest, SetColorAndCurrentColourRoundTripEveryAttribute) {
    for (int a = 0; a < 256; ++a) {
        // The background argument is the whole high nibble, so values 8 to 15 carry the blink bit.
        DoorSetColor(static_cast<Integer>(a & 15), static_cast<Integer>(a >> 4));
        ASSERT_EQ(textAttr, a);
        textAttr = static_cast<Byte>(a);
        Integer f = CurrentForeground(), b = CurrentBackground();
        // Flipping every bit makes sure the attribute checked below was set by DoorSetColor and
        // not left over.
        textAttr = static_cast<Byte>(~a);
        DoorSetColor(f, b);
        ASSERT_EQ(textAttr, a);
    }
    // 140 is 0x8C: foreground 12, and background 8, which is blink on black.
    textAttr = 140;
    EXPECT_EQ(CurrentForeground(), 12);
    EXPECT_EQ(CurrentBackground(), 8);
}

TEST_F(OutputTest, LocalSetColorIgnoresAnsiGraphics) {
    DoorSession.ansiGraphics = false;
    LocalSetColor(14, 1);
    EXPECT_EQ(textAttr, 0x1E);
}

// Adds a caller on COM2 to the local fixture. What connecting sent is thrown away, so a test sees
// its own output only, and the line is disconnected before the base tear-down, while the member
// still exists.
class RemoteOutputTest : public OutputTest {
protected:
    FakeLine line{2};  // everything the UART transmits, as sent

    void SetUp() override {
        OutputTest::SetUp();
        ConnectCaller(line);
        line.TakeSent();
    }
    void TearDown() override {
        DisconnectCaller(line);
        OutputTest::TearDown();
    }
    // Taking the bytes also empties the record, so each check covers just what was sent since the
    // one before.
    std::string Sent() { return line.TakeSent(); }
};

TEST_F(RemoteOutputTest, WhatGoesToTheCaller) {
    DoorWrite("");
    EXPECT_EQ(Sent(), "");
    DoorWrite("abc" E "[2J");
    EXPECT_EQ(Sent(), "abc" E "[2J");
    DoorSetColor(14, 1);
    EXPECT_EQ(Sent(), E "[0;1;33;44m");
    DoorGotoXY(33, 11);
    // Column 33, row 11 goes out row first.
    EXPECT_EQ(Sent(), E "[11;33H");
    DoorGotoXY(1, 23);
    EXPECT_EQ(Sent(), E "[23;1H");
}

TEST_F(RemoteOutputTest, LineEndTravelsInLightGreyAndTheColourFollows) {
    textAttr = 30;
    DoorWriteLn("x");
    EXPECT_EQ(Sent(), "x" E "[0;37;40m\r\n" E "[0;1;33;44m");
    EXPECT_EQ(textAttr, 30);

    DoorWriteLn(E "[0;1;31mx");  // the colour the text left is the one sent back
    EXPECT_EQ(Sent(), E "[0;1;31mx" E "[0;37;40m\r\n" E "[0;1;31;40m");
}

TEST_F(RemoteOutputTest, BlinkingColourIsSentWhole) {
    textAttr = 140;
    DoorSetColor(CurrentForeground(), CurrentBackground());
    EXPECT_EQ(Sent(), E "[0;5;1;31;40m");
    EXPECT_EQ(textAttr, 140);
}

TEST_F(RemoteOutputTest, WithoutAnsiOnlyTextAndLineEndsAreSent) {
    DoorSession.ansiGraphics = false;
    textAttr = 30;
    DoorSetColor(12, 0);
    DoorGotoXY(33, 11);
    EXPECT_EQ(Sent(), "");
    DoorWriteLn("x");
    EXPECT_EQ(Sent(), "x\r\n");
}

TEST_F(RemoteOutputTest, LocalCallerSendsNothingAtAll) {
    // A rate of 0 marks the caller as local. The fake line stays connected, so the silence comes
    // from the rate and not from a missing line.
    DoorSession.baudRate = 0;
    for (bool ansi : {true, false}) {
        DoorSession.ansiGraphics = ansi;
        DoorWrite("abc");
        DoorWriteLn("x");
        DoorSetColor(14, 0);
        DoorGotoXY(2, 2);
        EXPECT_EQ(Sent(), "");
    }
    // This is from the first pass: its DoorGotoXY(2, 2) left the cursor on row 2, so the second
    // pass does not overwrite row 1.
    EXPECT_EQ(ScreenChar(1, 1), 'a');  // the local screen still shows it
}

}  // namespace
