// The door's own descriptors and the ones it was given. A BBS names the
// caller's line by a small number (fd:N, a drop file's handle); the door's
// own descriptors are kept high and close-on-exec so that such a number is
// never one of them, and a number that was not open at the start is said
// to be not open.
#pragma once

// Notes which descriptors are open; the first thing the platform does.
void HostNoteStartDescriptors();
// True when fd was open at the start (or nothing was noted: tests).
bool HostFdWasOpenAtStart(int fd);
// Moves one of the door's own descriptors out of the way: a close-on-exec
// duplicate from kOwnFdBase up, the original closed. Returns the new number
// (fd itself when it is negative or cannot be moved).
int HostFdAside(int fd);
constexpr int kOwnFdBase = 100;
