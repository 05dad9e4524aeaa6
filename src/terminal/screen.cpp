// Screen capture: rectangles of video memory copied row by row.
#include "terminal/screen.h"

#include <cstring>

#include "platform/host/display.h"
#include "platform/pc/video.h"

Byte shellScreenBuffer[4000];
Byte chatScreenBuffer[4000];
// Room for four full rows of 80 cells, at 160 bytes a row.
Byte chatScrollBuffer[640];

// Column 80, row 25 gives 24 * 160 + 79 * 2 = 3998, the last cell of a 4000-byte screen.
Word ScreenCellOffset(Integer column, Integer row) {
    return static_cast<Word>((row - 1) * 160 + (column - 1) * 2);
}

// The buffer must hold width * height * 2 bytes, so the full 80 by 25 screen takes 4000.
void SaveScreenRect(Integer x1, Integer y1, Integer x2, Integer y2, Byte* buffer) {
    Word offset = ScreenCellOffset(x1, y1);
    size_t rowBytes = static_cast<size_t>(x2 - x1 + 1) * 2;
    for (int row = y1; row <= y2; ++row, offset += 160, buffer += rowBytes)
        std::memcpy(buffer, VideoMemory + offset, rowBytes);
}

void RestoreScreenRect(Integer x1, Integer y1, Integer x2, Integer y2, const Byte* buffer) {
    Word offset = ScreenCellOffset(x1, y1);
    size_t rowBytes = static_cast<size_t>(x2 - x1 + 1) * 2;
    for (int row = y1; row <= y2; ++row, offset += 160, buffer += rowBytes)
        std::memcpy(VideoMemory + offset, buffer, rowBytes);
    // The copy bypasses the console, so the display has to be told that video memory changed.
    DisplayMarkDirty();
}
