// The sysop's terminal: shows video memory on /dev/tty through ncursesw and
// reads its keys. Without a terminal the door runs headless.
#pragma once
#include "platform/pc/types.h"

// Chooses the controlling terminal as the sysop's. Returns false when there
// is none. Nothing is written to it until its first use (DisplayDefer).
bool DisplayInit();
// Chooses the terminal at ttyPath as the sysop's, set up at its first use
// (a draw, a key poll, a program, the end); false when it is no terminal.
bool DisplayDefer(const char* ttyPath);
// The door runs without a sysop's terminal from here on when fd is that
// terminal (it carries a caller's line). True when it was.
bool DisplayRefuseTerminal(int fd);
// The same without a descriptor: the sysop's terminal is refused outright.
bool DisplayRefuseAll();
// Whether fd (or the terminal at path) is the sysop's terminal; sets nothing up.
bool DisplayIsTerminal(int fd);
bool DisplayIsTerminalPath(const char* path);
// The sysop's terminal, for a program run on it; -1 when there is none.
int DisplayTerminalFd();
// There is a sysop's terminal (set up, or to be set up at its first use).
bool DisplayActive();
// Cheap: called by every console change (or once for a run of them).
void DisplayMarkDirty(unsigned changes = 1);
// Draws what changed, now.
void DisplayRefresh();
// Draws what changed if the last draw is a few milliseconds old.
void DisplayRefreshLazy();
// How long the sysop's screen stays as it is unless something changes it
// (a note on it goes away then), in microseconds; -1: for ever. The door's
// waits end by then, so that the screen changes on time.
int64_t DisplayMicrosToNextChange();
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
// A message in host text (UTF-8, lines ending in '\n') for the sysop: kept
// and shown after the farewell while the picture is up, written at once to
// standard error without a terminal, and at once to the sysop's terminal
// once the door has ended there.
void DisplayAddFarewell(const char* text);
void DisplayBeep();
// Async-signal-safe, for a crash: writes the bytes that leave the door's
// screen and modes and sets the terminal's modes back to those found at
// open; nothing while a child program has the terminal.
void DisplayRestoreAfterCrash();
