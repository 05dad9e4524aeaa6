// A sysop's terminal smaller than the PC's 80x25 screen (80x24 is the
// common default): asked to grow with xterm's window-size request (which
// terminals without it ignore); what still does not fit is left out of the
// picture, said at once in a short note over the last row shown for a few
// seconds (drawn on the sysop's terminal only, never in video memory, so
// the caller and the screen's own text never get it), and named again after
// the end (and in the log). Sizes are ncurses' COLS and LINES.
#define NCURSES_WIDECHAR 1
#include <curses.h>

#include <cstdio>

#include "platform/host/display.h"
#include "platform/host/display_terminal.h"
#include "platform/host/host.h"
#include "platform/pc/machine.h"
#include "platform/host/log.h"
#include "platform/pc/video.h"

#undef lines  // term.h's capability macros clash with ordinary names
#undef columns

namespace {
constexpr int64_t kNoteMicros = 5000000;
constexpr Byte kNoteAttribute = 0x4F;  // bright white on red: not the status area's grey
int notedColumns = 0, notedRows = 0;   // the size the note was last given for
int64_t noteUntil = 0;
bool noteUp = false;  // drawn: its row owes the picture its own cells
bool noteDropped = false;

bool AllShown() { return LINES >= kScreenRows && COLS >= kScreenColumns; }

// "row 25", "rows 21-25", "rows 21-25, columns 71-80".
void HiddenSpan(char* text, size_t size) {
    int n = 0;
    auto span = [&](const char* what, int from, int to) {
        if (n > 0) n += std::snprintf(text + n, size - n, ", ");
        if (from == to)
            n += std::snprintf(text + n, size - n, "%s %d", what, to);
        else
            n += std::snprintf(text + n, size - n, "%ss %d-%d", what, from, to);
    };
    text[0] = '\0';
    if (LINES < kScreenRows) span("row", LINES + 1, kScreenRows);
    if (COLS < kScreenColumns) span("column", COLS + 1, kScreenColumns);
}
}  // namespace

int DisplayDrawSizeNote(int64_t nowMicros) {
    if (AllShown() || noteDropped) {
        noteUp = false;
        return -1;
    }
    // Once per size: at the first picture, and again after a resize that
    // still leaves part of the screen out.
    if (COLS != notedColumns || LINES != notedRows) {
        notedColumns = COLS;
        notedRows = LINES;
        noteUntil = nowMicros + kNoteMicros;
    }
    if (nowMicros >= noteUntil) {
        noteUp = false;
        return -1;
    }
    int width = COLS < kScreenColumns ? COLS : kScreenColumns;
    char span[64], text[160];
    HiddenSpan(span, sizeof span);
    int n = std::snprintf(text, sizeof text, " Terminal %dx%d, the door's screen %dx%d: %s hidden ",
                          COLS, LINES, kScreenColumns, kScreenRows, span);
    if (n > width) std::snprintf(text, sizeof text, " Terminal %dx%d: %s hidden ", COLS, LINES, span);
    int row = (LINES < kScreenRows ? LINES : kScreenRows) - 1;
    DisplayDrawNote(row, text, kNoteAttribute);
    noteUp = true;
    return row;
}

int64_t DisplaySizeNoteUntil() { return noteUp ? noteUntil : -1; }

void DisplayDropSizeNote() { noteDropped = true; }

void DisplayAskForTheWholeScreen(int ttyFd) {
    if (LINES >= kScreenRows && COLS >= kScreenColumns) return;
    // Never narrower or lower than it is.
    char request[32];
    int n = std::snprintf(request, sizeof request, "\x1b[8;%d;%dt",
                          LINES > kScreenRows ? LINES : kScreenRows,
                          COLS > kScreenColumns ? COLS : kScreenColumns);
    MachineWriteAll(ttyFd, request, static_cast<size_t>(n));
}

void DisplaySayWhatWasNotShown() {
    if (LINES >= kScreenRows && COLS >= kScreenColumns) return;
    char text[256];
    int n = std::snprintf(text, sizeof text,
                          "the terminal has %d columns and %d rows, fewer than the door's %d by %d:",
                          COLS, LINES, kScreenColumns, kScreenRows);
    bool several = false;
    auto span = [&](const char* what, int from, int to) {
        if (from == to)
            n += std::snprintf(text + n, sizeof text - n, " %s %d", what, to);
        else
            n += std::snprintf(text + n, sizeof text - n, " %ss %d to %d", what, from, to);
        several = several || from != to;
    };
    if (LINES < kScreenRows) span("row", LINES + 1, kScreenRows);
    if (LINES < kScreenRows && COLS < kScreenColumns) {
        n += std::snprintf(text + n, sizeof text - n, " and");
        several = true;
    }
    if (COLS < kScreenColumns) span("column", COLS + 1, kScreenColumns);
    std::snprintf(text + n, sizeof text - n, " %s not shown.", several ? "were" : "was");
    HostTellSysop(text);
}
