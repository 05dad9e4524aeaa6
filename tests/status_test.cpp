// The status area on rows 24-25: columns of every field, the help page,
// redraws without clearing, and what a draw must leave as it found it.
#include <cstring>
#include <string>

#include "session/session.h"
#include "platform/pc/video.h"
#include "support/door_fixture.h"
#include "terminal/status.h"

namespace {

// Puts text into an 80-column row at a 1-based column.
std::string Place(std::string row, int column, const std::string& text) {
    // The row keeps its length as long as the text fits. Text running past column 80 would
    // lengthen it, and the cut on the next line drops the excess.
    row.replace(static_cast<size_t>(column - 1), text.size(), text);
    return row.substr(0, 80);
}

// The text window ends at row 23, as it does after start-up, and the clock stands at the door's
// start time, so a test begins with zero minutes used.
class StatusTest : public DoorTest {
protected:
    void SetUp() override {
        DoorTest::SetUp();
        ConsoleWindow(1, 1, 80, 23);
        clock.Set(12, 0, 0);
        DoorSession.doorStartTime = {12, 0, 0};
    }
    // The extra 30 seconds show that only whole minutes count: five and a half minutes are
    // displayed as 5. The argument is a minute of the hour that started at 12:00, so it has to
    // stay below 60.
    void MinutesOn(int minutes) { clock.Set(12, minutes, 30); }
};

TEST_F(StatusTest, NormalPageColumns) {
    PStrSet(DoorSession.userName, "Ada Lovelace");
    PStrSet(DoorSession.programTitle, "Quillmarrowgate v1.0");  // 20: from column 30
    DoorSession.securityLevel = 10;
    MinutesOn(5);
    DrawStatusLine(true);

    // Both rows start blank and receive just the expected fields, so comparing whole rows also
    // catches stray characters between them. Rate 0 and 60 allowed minutes come from the reset,
    // hence (LOCAL) and 60 - 5 = 55.
    std::string row24(80, ' '), row25(80, ' ');
    row24 = Place(row24, 2, "Ada Lovelace ");
    row24 = Place(row24, 30, "Quillmarrowgate v1.0");
    row24 = Place(row24, 66, "Time On  :   5");
    row25 = Place(row25, 2, "Security Level: 10");
    row25 = Place(row25, 33, "[HOME] For Help");
    row25 = Place(row25, 52, "(LOCAL)");
    row25 = Place(row25, 66, "Time Left : 55");
    EXPECT_EQ(ScreenRow(24), row24);
    EXPECT_EQ(ScreenRow(25), row25);
    for (int column = 1; column <= 80; ++column) {
        EXPECT_EQ(ScreenAttr(column, 24), 112);
        EXPECT_EQ(ScreenAttr(column, 25), 112);
    }
    for (int row = 1; row <= 23; ++row) EXPECT_EQ(ScreenRowTrimmed(row), "") << row;
}

TEST_F(StatusTest, TitleIsCentred) {
    // The start column is 40 minus half the length, rounded down: 40 - 0 for one character, 40 - 1
    // for two or three, 40 - 10 for twenty-one.
    struct {
        const char* title;
        int column;
    } cases[] = {{"T", 40}, {"Ab", 39}, {"Abc", 39}, {"Twenty-one characters", 30}};
    for (auto& c : cases) {
        PStrSet(DoorSession.programTitle, c.title);
        DrawStatusLine(true);
        EXPECT_EQ(ScreenRow(24).find(c.title), static_cast<size_t>(c.column - 1)) << c.title;
    }
    PStrClear(DoorSession.programTitle);
    DrawStatusLine(true);
    EXPECT_EQ(ScreenRow(24).substr(20, 45), std::string(45, ' '));
}

TEST_F(StatusTest, RateTextColumns) {
    // The rate is centred in the same way around column 55, brackets included: (300) has 5
    // characters and starts at 55 - 2 = 53, (115200) has 8 and starts at 51.
    struct {
        LongInt baud;
        const char* text;
        int column;
    } cases[] = {
        {0, "(LOCAL)", 52},    {300, "(300)", 53},       {2400, "(2400)", 52},
        {19200, "(19200)", 52}, {115200, "(115200)", 51},
    };
    for (auto& c : cases) {
        DoorSession.baudRate = c.baud;
        DrawStatusLine(true);
        EXPECT_EQ(ScreenRow(25).substr(static_cast<size_t>(c.column - 1), strlen(c.text)),
                  c.text)
            << c.baud;
        // A blank just before the text shows that it starts at this column and that nothing longer
        // from the previous case is left over.
        EXPECT_EQ(ScreenChar(c.column - 1, 25), ' ') << c.baud;
    }
}

TEST_F(StatusTest, TimeFields) {
    // Minutes on are right-aligned in four places, minutes left in three. Time left is the
    // allowance minus the time on and may go negative: 2 - 5 gives -3.
    struct {
        int minutesOn;
        Integer allowed;
        const char* on;
        const char* left;
    } cases[] = {
        {0, 60, "Time On  :   0", "Time Left : 60"},
        {5, 60, "Time On  :   5", "Time Left : 55"},
        {59, 60, "Time On  :  59", "Time Left :  1"},
        {5, 2, "Time On  :   5", "Time Left : -3"},
        {5, 150, "Time On  :   5", "Time Left :145"},
    };
    for (auto& c : cases) {
        MinutesOn(c.minutesOn);
        DoorSession.minutesAllowed = c.allowed;
        DrawStatusLine(true);
        EXPECT_EQ(ScreenRow(24).substr(65), c.on + std::string(1, ' ')) << c.minutesOn;
        EXPECT_EQ(ScreenRow(25).substr(65), c.left + std::string(1, ' ')) << c.allowed;
    }
}

// A four-digit field reaches the status window's last cell; writing there
// must not scroll the two rows.
TEST_F(StatusTest, FourDigitTimeLeftDoesNotScroll) {
    PStrSet(DoorSession.userName, "Ada");
    // With no minutes used, all 1440 are left. The label's 11 characters and four digits fill
    // columns 66 to 80 exactly.
    DoorSession.minutesAllowed = 1440;
    DrawStatusLine(true);
    EXPECT_EQ(ScreenRow(24).substr(0, 5), " Ada ");
    EXPECT_EQ(ScreenRow(25).substr(65), "Time Left :1440");
    EXPECT_EQ(ScreenAttr(80, 25), 112);
    DoorSession.minutesAllowed = -100;
    // The redraw does not clear first, so the new value has to cover all four places of the old
    // one by itself.
    DrawStatusLine(false);
    EXPECT_EQ(ScreenRow(25).substr(65), "Time Left :-100");
    EXPECT_EQ(ScreenRow(24).substr(0, 5), " Ada ");
    EXPECT_EQ(ScreenRowTrimmed(23), "");
}

TEST_F(StatusTest, LongNameStaysInTheStatusRows) {
    // The name is longer than both rows together (160 cells) but still fits a length byte, so it
    // tests the overrun at the end of the status area.
    PStrSet(DoorSession.userName, std::string(200, 'N').c_str());
    DrawStatusLine(true);
    EXPECT_EQ(ScreenRowTrimmed(23), "");
    EXPECT_EQ(ScreenRow(24).substr(0, 3), " NN");  // not scrolled up from row 25
    EXPECT_NE(ScreenRow(25).find("Time Left : 60"), std::string::npos);
}

TEST_F(StatusTest, HelpPage) {
    DoorSession.statusHelpShown = true;
    DrawStatusLine(true);
    std::string row24(80, ' '), row25(80, ' ');
    row24 = Place(row24, 2, "[F6] Take 5 Minutes");
    row24 = Place(row24, 30, "[ALT]+[D] Drop To DOS");
    row24 = Place(row24, 65, "[F9] Quit Door");
    row25 = Place(row25, 2, "[F7] Give 5 Minutes");
    row25 = Place(row25, 30, "[F10] Chat Mode");
    EXPECT_EQ(ScreenRow(24), row24);
    EXPECT_EQ(ScreenRow(25), row25);
}

TEST_F(StatusTest, RedrawWithoutClearLeavesOldTails) {
    PStrSet(DoorSession.userName, "Alexandra");
    DrawStatusLine(true);
    // The shorter name and its trailing blank overwrite only "Alex", so "andra" stays on the
    // screen until a draw that clears.
    PStrSet(DoorSession.userName, "Bob");
    DrawStatusLine(false);
    EXPECT_EQ(ScreenRow(24).substr(0, 12), " Bob andra  ");

    DoorSession.statusHelpShown = true;
    DrawStatusLine(true);
    DoorSession.statusHelpShown = false;
    DrawStatusLine(false);
    // The normal page over the help page: the help texts show between fields.
    EXPECT_EQ(ScreenRow(24).substr(0, 21), " Bob  Take 5 Minutes ");
    DrawStatusLine(true);
    EXPECT_EQ(ScreenRow(24).substr(0, 21), " Bob                 ");
}

TEST_F(StatusTest, CursorColourAndWindowComeBack) {
    ConsoleGotoXY(17, 9);
    textAttr = 0x9E;
    // All four combinations of clearing and page are tried, because each must put back the window,
    // the cursor and the colour that it changes for its own output.
    for (bool clear : {true, false}) {
        for (bool help : {false, true}) {
            DoorSession.statusHelpShown = help;
            DrawStatusLine(clear);
            EXPECT_EQ(ConsoleWhereX(), 17);
            EXPECT_EQ(ConsoleWhereY(), 9);
            EXPECT_EQ(textAttr, 0x9E);
            ConsoleWindowRect w = ConsoleGetWindow();
            EXPECT_EQ(w.left, 1);
            EXPECT_EQ(w.top, 1);
            EXPECT_EQ(w.right, 80);
            EXPECT_EQ(w.bottom, 23);
        }
    }
}

TEST_F(StatusTest, DisabledChangesNothing) {
    DoorSession.statusLineEnabled = false;
    BiosSetCursorShape(0x0B0C);
    ConsoleGotoXY(17, 9);
    textAttr = 0x9E;
    // The snapshot covers characters and attributes of the whole video memory, so a change in any
    // cell, not just in the status rows, fails the comparison.
    Byte before[kVideoBytes];
    std::memcpy(before, VideoMemory, kVideoBytes);
    DrawStatusLine(true);
    DrawStatusLine(false);
    EXPECT_EQ(std::memcmp(before, VideoMemory, kVideoBytes), 0);
    // This value marks a shape that has not been read yet. A disabled status line must not even
    // query the cursor.
    EXPECT_EQ(savedCursorShape, 0xFFFF);
    EXPECT_EQ(BiosGetCursorShape(), 0x0B0C);
    EXPECT_EQ(ConsoleWhereX(), 17);
    EXPECT_EQ(textAttr, 0x9E);
}

// A clock that notes whether the cursor was visible when the time fields
// were computed, which happens while the page is being drawn.
struct WatchingClock : FakeClock {
    int readsWhileVisible = 0, readsWhileHidden = 0;
    int64_t NowMicros() override {
        (BiosCursorVisible() ? readsWhileVisible : readsWhileHidden)++;
        return now;
    }
};

TEST_F(StatusTest, CursorIsHiddenWhileDrawingAndItsShapeIsReadOnce) {
    WatchingClock watching;
    watching.Set(12, 0, 0);
    ClockSetDevice(&watching);
    BiosSetCursorShape(0x0D0E);
    DrawStatusLine(true);
    // Zero visible reads alone would also hold if the clock were never read, so the next check
    // requires at least one read during the draw.
    EXPECT_EQ(watching.readsWhileVisible, 0);
    EXPECT_GT(watching.readsWhileHidden, 0);
    EXPECT_EQ(savedCursorShape, 0x0D0E);
    EXPECT_EQ(BiosGetCursorShape(), 0x0D0E);

    BiosSetCursorShape(0x0001);  // changed behind the status line's back
    DrawStatusLine(false);
    // The draw restores the shape saved the first time and does not read the current one again, so
    // the 0x0001 set above is lost.
    EXPECT_EQ(BiosGetCursorShape(), 0x0D0E);
    EXPECT_EQ(savedCursorShape, 0x0D0E);
    HideCursor();
    EXPECT_FALSE(BiosCursorVisible());
    RestoreCursor();
    EXPECT_EQ(BiosGetCursorShape(), 0x0D0E);
    // The watching clock is a local object; the fixture's clock takes over again before it goes
    // out of scope.
    ClockSetDevice(&clock);
}

}  // namespace
