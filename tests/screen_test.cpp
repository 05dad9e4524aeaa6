// Screen capture: rectangles of video memory to and from cell buffers.
#include <cstring>
#include <vector>

#include "session/session.h"
#include "platform/pc/video.h"
#include "support/door_fixture.h"
#include "terminal/screen.h"

namespace {

// Checks that rectangles of character/attribute cells are copied between video memory and plain
// byte buffers exactly, with no side effects. SetUp paints a position-dependent pattern and puts
// the console into a recognisable state; the tests then save or restore rectangles and compare
// bytes against that pattern or a snapshot. ExpectConsoleUntouched, called after the copies in two
// of the tests, verifies that the cursor, colour and window rows survived.
class ScreenTest : public DoorTest {
protected:
    void SetUp() override {
        DoorTest::SetUp();
        // Every cell different from its neighbours, status rows included.
        for (int row = 1; row <= 25; ++row)
            for (int column = 1; column <= 80; ++column) {
                Byte* cell = &VideoMemory[((row - 1) * 80 + column - 1) * 2];
                // Both bytes wrap at 256: at column 80, row 25 the attribute is 275 + 80 = 355,
                // stored as 99.
                cell[0] = static_cast<Byte>(column + row * 3);
                cell[1] = static_cast<Byte>(row * 11 + column);
            }
        // The window stops at row 23, so rectangles reaching rows 24 and 25 show that copying
        // isn't clipped to it.
        ConsoleWindow(1, 1, 80, 23);
        ConsoleGotoXY(9, 4);
        textAttr = 0x1E;
    }

    void ExpectConsoleUntouched() {
        EXPECT_EQ(ConsoleWhereX(), 9);
        EXPECT_EQ(ConsoleWhereY(), 4);
        EXPECT_EQ(textAttr, 0x1E);
        ConsoleWindowRect w = ConsoleGetWindow();
        EXPECT_EQ(w.top, 1);
        EXPECT_EQ(w.bottom, 23);
    }
};

TEST_F(ScreenTest, CellOffsets) {
    EXPECT_EQ(ScreenCellOffset(1, 1), 0);
    EXPECT_EQ(ScreenCellOffset(2, 1), 2);
    EXPECT_EQ(ScreenCellOffset(1, 2), 160);
    // (24 * 80 + 79) * 2 = 3998, the last cell of a 4000-byte screen.
    EXPECT_EQ(ScreenCellOffset(80, 25), 3998);
}

// Each rectangle is saved into a buffer with a guard band behind it; the
// buffer must hold exactly w x h cells, row after row with no gaps.
TEST_F(ScreenTest, SavedRectanglesAreRowsOfCellsWithoutGaps) {
    struct {
        int x1, y1, x2, y2;
        size_t bytes;
    } cases[] = {
        {1, 1, 80, 25, 4000}, {7, 3, 7, 3, 2},     {1, 7, 80, 10, 640},
        {1, 12, 79, 12, 158}, {3, 5, 10, 6, 32},   {1, 24, 80, 25, 320},
        {80, 25, 80, 25, 2},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x1 << "," << c.y1 << "-" << c.x2 << "," << c.y2);
        std::vector<Byte> buffer(c.bytes + 16, 0xA5);
        SaveScreenRect(c.x1, c.y1, c.x2, c.y2, buffer.data());
        int w = c.x2 - c.x1 + 1;
        for (int r = 0; r <= c.y2 - c.y1; ++r)
            for (int col = 0; col < w; ++col) {
                // Rows are packed at the rectangle's own width, not 80: for 3,5-10,6 the width is
                // 8, so cell (3,6) starts at byte 16.
                size_t at = static_cast<size_t>((r * w + col) * 2);
                ASSERT_EQ(buffer[at], ScreenChar(c.x1 + col, c.y1 + r));
                ASSERT_EQ(buffer[at + 1], ScreenAttr(c.x1 + col, c.y1 + r));
            }
        // A copy running past the rectangle's size would overwrite these 16 marker bytes.
        for (size_t i = c.bytes; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], 0xA5) << i;
        ExpectConsoleUntouched();
    }
}

TEST_F(ScreenTest, WholeScreenBufferIsVideoMemory) {
    Byte buffer[4000];
    SaveScreenRect(1, 1, 80, 25, buffer);
    EXPECT_EQ(std::memcmp(buffer, VideoMemory, 4000), 0);
}

TEST_F(ScreenTest, RestoreWritesOnlyTheRectangle) {
    Byte before[kVideoBytes];
    std::memcpy(before, VideoMemory, kVideoBytes);
    Byte band[640];
    // No byte SetUp puts in this rectangle equals 0x5A, so finding it there proves the cell was
    // written. Only 32 of the 640 bytes are needed.
    std::memset(band, 0x5A, sizeof band);
    RestoreScreenRect(3, 22, 6, 25, band);  // 4 x 4 cells across the status rows
    for (int row = 1; row <= 25; ++row)
        for (int column = 1; column <= 80; ++column) {
            bool inside = column >= 3 && column <= 6 && row >= 22;
            size_t at = static_cast<size_t>(((row - 1) * 80 + column - 1) * 2);
            if (inside) {
                ASSERT_EQ(VideoMemory[at], 0x5A) << column << "," << row;
                ASSERT_EQ(VideoMemory[at + 1], 0x5A);
            } else {
                ASSERT_EQ(VideoMemory[at], before[at]) << column << "," << row;
                ASSERT_EQ(VideoMemory[at + 1], before[at + 1]);
            }
        }
    ExpectConsoleUntouched();
}

TEST_F(ScreenTest, SaveThenRestoreLeavesTheScreenAsItWas) {
    for (Word segment : {Word{0xB800}, Word{0xB000}}) {
        DoorSession.videoSegment = segment;
        Byte before[kVideoBytes];
        std::memcpy(before, VideoMemory, kVideoBytes);
        SaveScreenRect(1, 1, 80, 25, chatScreenBuffer);
        SaveScreenRect(1, 7, 80, 10, chatScrollBuffer);
        // Wiping the screen means a match afterwards can come only from the two buffers.
        std::memset(VideoMemory, 0, kVideoBytes);
        RestoreScreenRect(1, 1, 80, 25, chatScreenBuffer);
        // Rows 7-10 are written twice; both buffers were saved from the same picture, so the
        // second pass must change nothing.
        RestoreScreenRect(1, 7, 80, 10, chatScrollBuffer);
        EXPECT_EQ(std::memcmp(before, VideoMemory, kVideoBytes), 0) << segment;
    }
}

TEST_F(ScreenTest, NarrowRowMovesDown) {
    Byte row[158];
    SaveScreenRect(1, 12, 79, 12, row);
    RestoreScreenRect(1, 13, 79, 13, row);
    for (int column = 1; column <= 79; ++column) {
        EXPECT_EQ(ScreenChar(column, 13), ScreenChar(column, 12));
        EXPECT_EQ(ScreenAttr(column, 13), ScreenAttr(column, 12));
    }
    // Column 80 lies outside the 79-cell copy and keeps its own pattern: 80 + 39 = 119 against 80
    // + 36 = 116.
    EXPECT_NE(ScreenChar(80, 13), ScreenChar(80, 12));
}

}  // namespace
