// The sysop's terminal: shows video memory on /dev/tty through ncursesw and
// reads its keys. Without a terminal the door runs headless.
#pragma once
#include "platform/types.h"

// Opens the controlling terminal. Returns false when there is none.
bool DisplayInit();
bool DisplayActive();
// Cheap: called by every console change.
void DisplayMarkDirty();
// Draws what changed, now.
void DisplayRefresh();
// Draws what changed if the last draw is a few milliseconds old.
void DisplayRefreshLazy();
// Hands the terminal to a child program and takes it back (repainting).
// A program on the sysop's terminal (not on the caller's line) is left the
// door window's last line of text, which the alternate screen would hide.
void DisplaySuspend(bool leaveLastLine = false);
void DisplayResume();
// Final picture, terminal restored as it was. Safe to call twice.
void DisplayShutdown();
// Text to show on the restored terminal after the door has ended (CP437,
// lines ending in '\n'), after the rows of the screen's text that are left
// behind; not repeated when the last of those rows already says it.
void DisplaySetFarewell(const char* text);
void DisplayBeep();
