// A sysop's terminal smaller than the PC's 80x25 screen (80x24 is the
// common default): asked to grow with xterm's window-size request (which
// terminals without it ignore); what still does not fit is left out of the
// picture and named after the end (and in the log). Sizes are ncurses' COLS and LINES.
#define NCURSES_WIDECHAR 1
#include <curses.h>

#include <cstdio>

#include "platform/display.h"
#include "platform/display_terminal.h"
#include "platform/host.h"
#include "platform/machine.h"
#include "platform/host_log.h"
#include "platform/video.h"

#undef lines  // term.h's capability macros clash with ordinary names
#undef columns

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
