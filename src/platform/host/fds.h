// The door's own descriptors and the ones it was given. A BBS names the
// caller's line by a small number (fd:N, a drop file's handle); the door's
// own descriptors are kept high and close-on-exec so that such a number is
// never one of them, and a number that was not open at the start is said
// to be not open.
#pragma once

// Notes which descriptors are open; the first thing the platform does. A
// soft RLIMIT_NOFILE too low for the door's own to sit at kOwnFdBase and
// above is raised as far as the hard limit allows (the programs the door
// runs get the limit it was given back).
void HostNoteStartDescriptors();
// True when fd was open at the start (or nothing was noted: tests).
bool HostFdWasOpenAtStart(int fd);
// Moves one of the door's own descriptors out of the way: a close-on-exec
// duplicate from HostOwnFdBase() up, the original closed. Returns the new
// number (fd itself when it is negative or cannot be moved).
int HostFdAside(int fd);
// Where the door's own descriptors begin: kOwnFdBase, or, where even the
// hard limit leaves no room there, the upper numbers below the limit
// (the top kOwnFdRoom, at most the upper half).
int HostOwnFdBase();
// In a program's process after fork: the descriptor limit the door was
// given. Async-signal-safe.
void HostGiveBackFdLimit();
constexpr int kOwnFdBase = 100;
constexpr int kOwnFdRoom = 64;  // well above what the door holds at once
