// What a crash gives back before the signal takes its course: the modes of
// every terminal the door changed (a caller's terminal line set raw, the
// sysop's terminal lent raw to a program's pty). Each is noted before the
// change, so the handler only makes async-signal-safe calls.
#pragma once
#include <termios.h>

// The modes fd had before the door changed them; at most 8 terminals.
void HostCrashNoteModes(int fd, const termios& modes);
// Given back already: the crash has nothing more to do for fd.
void HostCrashForgetModes(int fd);
// Async-signal-safe: every noted terminal back to its modes.
void HostCrashRestoreModes();
