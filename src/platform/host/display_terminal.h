// Inside the sysop's terminal: the pieces that display.cpp (the picture) and
// keys_terminal.cpp (the keys) share over one ncurses screen, and the entry
// points that tests use to run the real renderer on a pseudo-terminal.
#pragma once
#include "platform/pc/types.h"

// Opens the terminal at ttyPath (DisplayInit uses "/dev/tty") as the given
// terminfo type (nullptr or empty: $TERM). An unknown type falls back to
// "xterm", then "vt100". Returns false, and leaves the display headless, when
// the path is no terminal or no type can address its cursor.
bool DisplayOpen(const char* ttyPath, const char* termType);

// How attributes become colours on the open terminal.
enum class DisplayColours {
    None,      // no terminal (headless or not open)
    Mono,      // no colours: the monochrome adapter (reverse, underline, bold)
    Eight,     // 8 colours: bright foregrounds as bold
    Sixteen,   // 16 foregrounds
};
DisplayColours DisplayColourMode();

// Repaints every cell, as after a resize or when the terminal was handed
// back. Called by the key source on KEY_RESIZE.
void DisplayRepaintAll();
// The terminal is open and not handed to a child: keys may be read.
bool DisplayKeysLive();
// The terminal is read raw (it is not the door's controlling terminal): its
// Ctrl-C comes as a key, which is the sysop's Ctrl-Break.
bool DisplayKeysRaw();

// Key source over the current ncurses screen: defines the extra key strings
// (xterm, tmux/screen, rxvt, the Linux console) on it and returns the source
// that moves its keys into the keyboard queue.
struct KeyboardSource;
KeyboardSource* TerminalKeysAttach();

// A crash gives the terminal back (display_crash.cpp): the modes found at
// open and the terminfo strings that undo the door's, noted at set-up; armed
// while the door holds the terminal (not while a child program has it).
void DisplayCrashNoteModes(int ttyFd);
void DisplayCrashNoteResetBytes();
void DisplayCrashArm(bool armed);

// A terminal smaller than 80x25 (display_size.cpp): asked to grow at set-up;
// what it still could not show is named after the end.
void DisplayAskForTheWholeScreen(int ttyFd);
void DisplaySayWhatWasNotShown();
// ... and at once: for a few seconds from the first picture of each size
// that hides part of the screen, a note over the last row shown. Drawn by
// each picture (the monotonic clock's now); returns the row it covers (0
// is the top), or -1.
int DisplayDrawSizeNote(int64_t nowMicros);
// When the note that is up is over (the monotonic clock), or -1.
int64_t DisplaySizeNoteUntil();
// No note from here on (the final picture).
void DisplayDropSizeNote();
// Draws text (ASCII) over a row of the terminal from its first column, in a
// PC attribute, padded or cut to the door's width; video memory is untouched.
void DisplayDrawNote(int row, const char* text, Byte attribute);

// Whether the terminal at fd has colours, from terminfo alone ($TERM;
// unknown: yes, as for xterm); nothing is written to it.
bool DisplayTerminalHasColours(int fd);
// A terminal that hung up is given up (the door goes on headless); called
// where its keys are read.
void DisplayCheckHangUp();
