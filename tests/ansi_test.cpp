// The local ANSI interpreter as a table: bytes in, screen cells, cursor and
// textAttr out, in the door's window of rows 1-23 over a screen filled with
// '.' in attribute 0x17 (so that clears show). Every case is also fed in two
// writes split at each byte boundary, which must give the same screen.
#include <string>
#include <vector>

#include "framework/reset.h"
#include "platform/pc/video.h"
#include "support/door_fixture.h"
#include "terminal/ansi.h"
#include "terminal/output.h"

// A macro, so that it joins the string literals beside it at compile time. The escape is complete
// before the literals are joined, so E "7" is ESC followed by the character 7.
#define E "\033"

namespace {

// Consecutive cells from column, row (window rows are screen rows here). A
// '.' is the untouched background and must keep 0x17; every other character
// must have attr, unless attr is -1.
struct Cells {
    int column, row;
    std::string text;
    int attr;
};

// One row of the table: the bytes to feed, the state Prepare sets up before them, and the state
// expected after them. Only the cells listed are checked on the screen.
struct AnsiCase {
    const char* name;
    std::string input;
    int startColumn, startRow;
    Byte startAttr;
    int column, row;  // cursor afterwards
    int attr;         // textAttr afterwards
    std::vector<Cells> cells;
};

// A full row still holding the background, and a full row that was cleared or scrolled in.
const std::string kDots(80, '.');
const std::string kBlank(80, ' ');

// Inputs holding a NUL are built with an explicit length, since a plain literal would end at it.
// Some expected values need working out: "1;;33m" sets bright, resets to 7 at the empty parameter,
// then takes colour 6, so 6 remains. ESC[41m on 0x9E keeps blink (0x80) and foreground (0x0E) and
// puts red, PC colour 4, in the background: 0xCE. The count 65538 wraps to 2, so row 10 becomes
// row 8.
const std::vector<AnsiCase> kCases = {
    // Plain bytes and the console's control characters.
    {"text", "AB", 1, 1, 7, 3, 1, 7, {{1, 1, "AB.", 7}}},
    {"crlf", "ab\r\ncd", 5, 2, 7, 3, 3, 7, {{5, 2, "ab", 7}, {1, 3, "cd..", 7}}},
    {"nul ignored when idle", std::string("A\0B", 3), 1, 1, 7, 3, 1, 7, {{1, 1, "AB.", 7}}},
    {"bell shows nothing", "\a", 4, 4, 7, 4, 4, 7, {{1, 4, kDots, 0x17}}},
    {"wraps at the right edge", "XY", 80, 1, 7, 2, 2, 7, {{80, 1, "X", 7}, {1, 2, "Y.", 7}}},
    {"scrolls the window, not the status rows", "Z\n", 1, 23, 7, 2, 23, 7,
     {{1, 22, "Z.", 7}, {1, 23, kBlank, 7}, {1, 24, kDots, 0x17}}},
    {"form feed clears the window", "ab\f", 5, 5, 0x1E, 1, 1, 0x1E,
     {{1, 1, kBlank, 0x1E}, {1, 23, kBlank, 0x1E}, {1, 24, kDots, 0x17}}},

    // Backspace and DEL blank the character to the left.
    {"bs at column 1", "\b", 1, 3, 7, 1, 3, 7, {{1, 3, "..", 0x17}}},
    {"bs at column 5", "\b", 5, 3, 7, 4, 3, 7, {{3, 3, ". ..", -1}, {4, 3, " ", 7}}},
    {"del at column 5", "\x7f", 5, 3, 7, 4, 3, 7, {{3, 3, ". ..", -1}}},

    // Tabs stop at columns 9, 17, ...
    {"tab at column 1", "\t", 1, 1, 7, 9, 1, 7, {{1, 1, "        .", -1}}},
    {"tab at column 8", "\t", 8, 1, 7, 9, 1, 7, {{7, 1, ". .", -1}}},
    {"tab at column 9", "\t", 9, 1, 7, 17, 1, 7, {{8, 1, ".        .", -1}}},
    {"tab at column 80 wraps", "\t", 80, 1, 7, 1, 2, 7, {{79, 1, ". ", -1}, {1, 2, "..", 0x17}}},

    // Clearing.
    {"2J clears the window", E "[2J", 10, 10, 0x1E, 1, 1, 0x1E,
     {{1, 1, kBlank, 0x1E}, {1, 23, kBlank, 0x1E}, {1, 24, kDots, 0x17}}},
    {"0J does nothing", E "[0J", 10, 10, 7, 10, 10, 7, {{1, 10, kDots, 0x17}}},
    {"1J does nothing", E "[1J", 10, 10, 7, 10, 10, 7, {{1, 10, kDots, 0x17}}},
    {"J without a number is dropped", E "[J", 10, 10, 7, 10, 10, 7, {{1, 10, kDots, 0x17}}},
    {"K clears to the end of the line", E "[K", 78, 4, 0x4F, 78, 4, 0x4F,
     {{76, 4, "..   ", -1}, {78, 4, "   ", 0x4F}, {1, 5, kDots, 0x17}}},
    {"0K is dropped", E "[0K", 78, 4, 7, 78, 4, 7, {{1, 4, kDots, 0x17}}},

    // Colour.
    {"m without a number is dropped", E "[m", 1, 1, 0x1E, 1, 1, 0x1E, {}},
    {"0m resets", E "[0m", 1, 1, 0x9E, 1, 1, 7, {}},
    {"1;33m", E "[1;33m", 1, 1, 7, 1, 1, 14, {}},
    {"1;;33m: the empty parameter resets", E "[1;;33m", 1, 1, 7, 1, 1, 6, {}},
    {"5 sets blink", E "[5m", 1, 1, 0x12, 1, 1, 0x92, {}},
    {"30-37 keep bright and background", E "[34m", 1, 1, 0xCE, 1, 1, 0xC9, {}},
    {"40-47 keep blink and foreground", E "[41m", 1, 1, 0x9E, 1, 1, 0xCE, {}},
    {"unknown numbers are ignored", E "[4;7;38;48;99;37m", 1, 1, 0x10, 1, 1, 0x17, {}},
    {"text takes the colour", E "[0;1;31;44mR", 1, 1, 7, 2, 1, 0x1C, {{1, 1, "R", 0x1C}}},

    // Cursor placement.
    {"5;3H", E "[5;3H", 10, 10, 7, 3, 5, 7, {}},
    {"5;3f", E "[5;3f", 10, 10, 7, 3, 5, 7, {}},
    {"5H goes to column 1", E "[5H", 10, 10, 7, 1, 5, 7, {}},
    {"5;H does not move", E "[5;H", 10, 10, 7, 10, 10, 7, {}},
    {"H homes", E "[H", 10, 10, 7, 1, 1, 7, {}},
    {"f homes", E "[f", 10, 10, 7, 1, 1, 7, {}},
    {";5H is dropped at the ';' and 5H is text", E "[;5H", 10, 10, 7, 12, 10, 7,
     {{9, 10, ".5H.", -1}}},
    {"row outside the window is ignored", E "[24;1H", 10, 10, 7, 10, 10, 7, {}},
    {"column outside the window is ignored", E "[5;81H", 10, 10, 7, 10, 10, 7, {}},
    {"row 0 is ignored", E "[0;5H", 10, 10, 7, 10, 10, 7, {}},

    // Relative moves.
    {"A", E "[A", 10, 10, 7, 10, 9, 7, {}},
    {"B", E "[B", 10, 10, 7, 10, 11, 7, {}},
    {"C", E "[C", 10, 10, 7, 11, 10, 7, {}},
    {"D", E "[D", 10, 10, 7, 9, 10, 7, {}},
    {"3A", E "[3A", 10, 10, 7, 10, 7, 7, {}},
    {"4B", E "[4B", 10, 10, 7, 10, 14, 7, {}},
    {"12C", E "[12C", 10, 10, 7, 22, 10, 7, {}},
    {"9D", E "[9D", 10, 10, 7, 1, 10, 7, {}},
    {"0A does not move", E "[0A", 10, 3, 7, 10, 3, 7, {}},
    {"10A on row 3 does not move", E "[10A", 10, 3, 7, 10, 3, 7, {}},
    {"A on row 1 does not move", E "[A", 10, 1, 7, 10, 1, 7, {}},
    {"B on row 23 does not move", E "[B", 10, 23, 7, 10, 23, 7, {}},
    {"10D at column 10 does not move", E "[10D", 10, 3, 7, 10, 3, 7, {}},
    {"only the first number counts", E "[2;7A", 10, 10, 7, 10, 8, 7, {}},
    {"counts wrap at 16 bits", E "[65538A", 10, 10, 7, 10, 8, 7, {}},

    // Save and restore.
    {"u before any s goes home", E "[u", 10, 10, 7, 1, 1, 7, {}},
    {"s then u", E "[s" E "[5;5H" E "[u", 30, 12, 7, 30, 12, 7, {}},
    {"s with a parameter does nothing", E "[1s" E "[u", 30, 12, 7, 1, 1, 7, {}},

    // Dropped sequences leave no trace.
    {"6n", E "[6n", 10, 10, 7, 10, 10, 7, {{1, 10, kDots, 0x17}}},
    {"unknown final in state 2", E "[x", 10, 10, 7, 10, 10, 7, {{1, 10, kDots, 0x17}}},
    {"overlong parameters lose their tail", E "[1" + std::string(300, ';') + "33m", 1, 1, 7,
     1, 1, 7, {{1, 1, kDots, 0x17}}},

    // ESC not followed by '['.
    {"ESC 7 shows both", E "7", 1, 1, 7, 3, 1, 7, {{1, 1, "\0337.", 7}}},
    {"ESC ESC [2J shows one ESC and clears", E E "[2J", 1, 1, 7, 1, 1, 7, {{1, 1, kBlank, 7}}},
    {"ESC ESC [C shows one ESC and moves", E E "[C", 5, 1, 7, 7, 1, 7, {{4, 1, ".\033..", -1}}},
    {"ESC CR writes the ESC glyph and takes CR", E "\rQ", 5, 1, 7, 2, 1, 7,
     {{1, 1, "Q...\033.", -1}}},

    // NUL outside the idle state, and ESC inside a sequence.
    {"NUL after ESC is written", std::string(E "\0", 2), 1, 1, 7, 3, 1, 7,
     {{1, 1, std::string("\033\0.", 3), 7}}},
    {"NUL in state 2 drops", std::string(E "[\0" "A", 4), 1, 1, 7, 2, 1, 7, {{1, 1, "A.", 7}}},
    {"NUL as a final drops", std::string(E "[2\0" "J", 5), 1, 1, 7, 2, 1, 7, {{1, 1, "J.", 7}}},
    {"ESC in state 3 drops and [2J is text", E "[12" E "[2J", 1, 1, 7, 4, 1, 7,
     {{1, 1, "[2J.", 7}}},
    {"ESC in state 2 drops and [2J is text", E "[" E "[2J", 1, 1, 7, 4, 1, 7,
     {{1, 1, "[2J.", 7}}},
};

// Everything two ways of feeding the same bytes are compared on: the raw video memory, the cursor,
// the colour, the collected part of an open sequence and the position kept by ESC[s.
struct Snapshot {
    std::string video;
    int column, row;
    int attr;
    std::string sequence;
    int savedColumn, savedRow;
};

// The video bytes are copied with their length, because cells may hold 0, and the copy stays valid
// when the next Prepare overwrites the screen.
Snapshot Take() {
    return {std::string(reinterpret_cast<const char*>(VideoMemory), kVideoBytes),
            ConsoleWhereX(),
            ConsoleWhereY(),
            textAttr,
            ToStd(ansiSequence),
            savedCursorColumn,
            savedCursorRow};
}

// The length is passed along so that NUL bytes inside the input survive.
PString Bytes(const std::string& s) {
    PString p;
    PStrSetN(p, s.data(), s.size());
    return p;
}

class AnsiTest : public DoorTest {
protected:
    // Brings the console to the same start before each run, so that no case or split sees what the
    // one before it left.
    void Prepare(const AnsiCase& c) {
        DoorReset();
        // Fills all 25 rows, also the two below the window, so that a clear or scroll that reaches
        // the status rows shows up.
        for (int i = 0; i < kVideoBytes; i += 2) {
            VideoMemory[i] = '.';
            VideoMemory[i + 1] = 0x17;
        }
        // The window comes before the cursor, because cursor positions count from the window's
        // corner.
        ConsoleWindow(1, 1, 80, 23);
        ConsoleGotoXY(static_cast<Integer>(c.startColumn), static_cast<Integer>(c.startRow));
        textAttr = c.startAttr;
    }

    // Feeds input in as few 255-byte writes as possible, split at 'at' too.
    void Feed(const std::string& input, size_t at) {
        // With 'at' 0 the only cuts are at multiples of 255, the most one write can carry. With
        // 300 bytes and 'at' 100 the writes are 100 and 200 bytes long.
        size_t pos = 0;
        while (pos < input.size()) {
            size_t end = std::min(input.size(), pos + 255);
            // Shortens the write that would run across the split point; the next one then starts
            // exactly there.
            if (at > pos && at < end) end = at;
            LocalAnsiWrite(Bytes(input.substr(pos, end - pos)));
            pos = end;
        }
    }
};

TEST_F(AnsiTest, TableOfSequences) {
    for (const AnsiCase& c : kCases) {
        SCOPED_TRACE(c.name);
        Prepare(c);
        Feed(c.input, 0);
        EXPECT_EQ(ConsoleWhereX(), c.column);
        EXPECT_EQ(ConsoleWhereY(), c.row);
        EXPECT_EQ(textAttr, c.attr);
        // Each input in the table ends in the idle state, also those whose sequence is dropped
        // halfway.
        EXPECT_EQ(ansiSequence.length, 0) << "interpreter left a sequence open";
        for (const Cells& cells : c.cells) {
            for (size_t i = 0; i < cells.text.size(); ++i) {
                int column = cells.column + static_cast<int>(i);
                EXPECT_EQ(ScreenChar(column, cells.row), static_cast<Byte>(cells.text[i]))
                    << "column " << column << " row " << cells.row;
                // A '.' stands for background and is held to 0x17 even where attr is -1, so the
                // table cannot expect a '.' that was written in another colour.
                int attr = cells.text[i] == '.' ? 0x17 : cells.attr;
                if (attr >= 0) {
                    EXPECT_EQ(ScreenAttr(column, cells.row), attr)
                        << "column " << column << " row " << cells.row;
                }
            }
        }
    }
}

// The unsplit run is the reference here, while TableOfSequences checks that run against the
// expected values. Together they cover each split without more expected data.
TEST_F(AnsiTest, EverySplitGivesTheSameResult) {
    for (const AnsiCase& c : kCases) {
        Prepare(c);
        Feed(c.input, 0);
        Snapshot whole = Take();
        // Starts at 1 and stops before the size, so both parts hold at least one byte. ESC[5;3H
        // has six bytes and gives five splits; a one-byte input gives none.
        for (size_t at = 1; at < c.input.size(); ++at) {
            SCOPED_TRACE(std::string(c.name) + " split at " + std::to_string(at));
            Prepare(c);
            Feed(c.input, at);
            Snapshot split = Take();
            EXPECT_EQ(split.video, whole.video);
            EXPECT_EQ(split.column, whole.column);
            EXPECT_EQ(split.row, whole.row);
            EXPECT_EQ(split.attr, whole.attr);
            EXPECT_EQ(split.sequence, whole.sequence);
            EXPECT_EQ(split.savedColumn, whole.savedColumn);
            EXPECT_EQ(split.savedRow, whole.savedRow);
        }
    }
}

// A write hands runs of plain text to the console at once: in windows of
// every shape, text that wraps more than once in a run and scrolls, with
// control characters and sequences between the runs, must leave the screen
// as the interpreter fed one byte at a time leaves it.
TEST_F(AnsiTest, RunsOfTextWriteAsByteByByte) {
    std::string text;
    // Run lengths are 1, 38, 75, 22, 59, 6 and 43, each followed by one of five separators in
    // turn. The loop stops at 267 bytes, so Feed needs two writes and cuts inside the run of G.
    for (int i = 0; text.size() < 240; ++i)
        text += std::string(static_cast<size_t>(1 + (i * 37) % 90), static_cast<char>('A' + i % 26)) +
                (i % 5 == 0 ? "\r\n" : i % 5 == 1 ? E "[1;33m" : i % 5 == 2 ? "\t\x01\x1f" : i % 5 == 3 ? "\b" : " ");
    // Whole sequences inside one write, carried out where they stand: every
    // final byte, odd finals (a control character, ESC, a letter that does
    // nothing), numbers that wrap, a list that fills a whole write, and one
    // longer than the 255 bytes the interpreter collects (over two writes).
    std::string sequences = "x" E "[12;40Hy" E "[3Cz" E "[2A" E "[1B" E "[4D" E "[5;9f" E "[s" E "[7;7H" E
                            "[u" E "[1;5;33;44mC" E "[0m" E "[99999;70000m" E "[3;1H" E "[2K" E "[9J" E
                            "[2\r" E "[1" E "q" E "[3;\x1b[32m" E "[7\nw" E "[;5H" E "[2Jv";
    // Two bytes of introducer, 251 semicolons and "1m" make exactly 255, the longest sequence that
    // is still carried out.
    std::string longList = "\x1b[" + std::string(251, ';') + "1m";        // 255 bytes in all
    // This one has 2 + 252 + 8 = 262 bytes, so its final 'm' lies beyond what the interpreter
    // collects.
    std::string tooLong = "\x1b[" + std::string(252, ';') + "1;33;44m";  // the colours are lost
    // The last input has 255 + 1 + 262 + 1 = 519 bytes. Feed cuts it into 255, 255 and 9, so the
    // first write is the long list alone and the overlong sequence spans the other two.
    const std::string inputs[] = {text,
                                  std::string(255, 'w'),
                                  "ab" E "[2J" + std::string(200, 'q') + "\x7f\f" + "tail",
                                  sequences,
                                  longList + "L" + tooLong + "T"};
    // The shapes are the door's window from its top, the same window starting near its bottom
    // right corner so that it soon scrolls, a box of 11 by 4 cells starting on its last row, and a
    // single column two rows high inside the status rows, where text wraps at each character.
    const struct {
        Integer left, top, right, bottom, column, row;
    } windows[] = {{1, 1, 80, 23, 1, 1}, {1, 1, 80, 23, 75, 23}, {10, 3, 20, 6, 5, 4}, {40, 24, 40, 25, 1, 2}};
    for (const auto& w : windows) {
        for (const std::string& input : inputs) {
            SCOPED_TRACE("window " + std::to_string(w.left) + "," + std::to_string(w.top) + "-" +
                         std::to_string(w.right) + "," + std::to_string(w.bottom) + " input of " +
                         std::to_string(input.size()));
            // Prepare reads only the start fields, so the expected values stay zero. The start
            // position is replaced once the window under test is set.
            AnsiCase start{"", "", 1, 1, 0x1E, 0, 0, 0, {}};
            Prepare(start);
            ConsoleWindow(w.left, w.top, w.right, w.bottom);
            ConsoleGotoXY(w.column, w.row);
            // The reference run: handing over single bytes leaves no run of text to be written at
            // once.
            for (char c : input) LocalAnsiChar(static_cast<Byte>(c));
            Snapshot oneByOne = Take();
            // The second run needs the same background, colour and interpreter state, or the
            // screens would differ for reasons other than the writes.
            Prepare(start);
            ConsoleWindow(w.left, w.top, w.right, w.bottom);
            ConsoleGotoXY(w.column, w.row);
            Feed(input, 0);
            Snapshot runs = Take();
            EXPECT_EQ(runs.video, oneByOne.video);
            EXPECT_EQ(runs.column, oneByOne.column);
            EXPECT_EQ(runs.row, oneByOne.row);
            EXPECT_EQ(runs.attr, oneByOne.attr);
            EXPECT_EQ(runs.sequence, oneByOne.sequence);
        }
    }
}

// Cuts one colour sequence after the ESC, after the first parameter and between the two digits of
// 31. The collected bytes must wait in ansiSequence from one write to the next.
TEST_F(AnsiTest, OpenSequenceCarriesOverToTheNextWrite) {
    ConsoleWindow(1, 1, 80, 23);
    LocalAnsiWrite(PStr("ab" E));
    EXPECT_EQ(ansiSequence.length, 1);
    LocalAnsiWrite(PStr("[1"));
    EXPECT_EQ(ToStd(ansiSequence), E "[1");
    LocalAnsiWrite(PStr(";3"));
    LocalAnsiWrite(PStr("1m"));
    EXPECT_EQ(ansiSequence.length, 0);
    // Parameter 1 gives bright (8) and 31 gives red, PC colour 4, on background 0: 0x0C.
    EXPECT_EQ(textAttr, 0x0C);
    // None of the sequence's bytes may have reached the screen as text.
    EXPECT_EQ(ScreenRowTrimmed(1), "ab");
}

// Takes BuildAnsiColor and the interpreter as a round trip: the string built for an attribute must
// set textAttr to that attribute, whatever it was before.
TEST_F(AnsiTest, ColourStringOfEveryAttributeGivesItBack) {
    ConsoleWindow(1, 1, 80, 23);
    ConsoleGotoXY(7, 7);
    for (int a = 0; a < 256; ++a) {
        // The complement differs from the target in all eight bits: 0x1E is reached from 0xE1.
        // Starting from 0xFF shows that bright and blink are cleared when the string does not name
        // them.
        for (Byte before : {Byte{7}, static_cast<Byte>(~a), Byte{0xFF}}) {
            textAttr = before;
            LocalAnsiWrite(BuildAnsiColor(static_cast<Byte>(a)));
            EXPECT_EQ(textAttr, a) << "from " << int(before);
            EXPECT_EQ(ansiSequence.length, 0);
        }
    }
    // After all 768 colour strings the cursor has not moved and the screen is still empty, so
    // colour changes write no cells.
    EXPECT_EQ(ConsoleWhereX(), 7);
    EXPECT_EQ(ConsoleWhereY(), 7);
    for (int row = 1; row <= 25; ++row) EXPECT_EQ(ScreenRowTrimmed(row), "");
}

// The digits are read into a signed 16-bit number and the text from the first non-digit on is
// returned. 99999 - 65536 = 34463, which is above 32767 and so reads as 34463 - 65536 = -31073.
// Without leading digits the number is 0 and the text comes back whole.
TEST_F(AnsiTest, ParseLeadingNumber) {
    struct {
        const char* in;
        int n;
        const char* rest;
    } cases[] = {
        {"", 0, ""}, {";5", 0, ";5"}, {"12;3", 12, ";3"}, {"007m", 7, "m"},
        {"65535", -1, ""}, {"65536", 0, ""}, {"99999", -31073, ""},
    };
    for (auto& c : cases) {
        // No case expects 123, so a call that leaves n unset fails, also where the result should
        // be 0.
        Integer n = 123;
        PString rest = ParseLeadingNumber(PStr(c.in), n);
        EXPECT_EQ(n, c.n) << c.in;
        EXPECT_EQ(ToStd(rest), c.rest) << c.in;
    }
}

}  // namespace
