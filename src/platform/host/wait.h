// Waiting on the host's events: the descriptors whose readability ends a
// wait (the sysop's terminal, the caller's lines), and a wake-up that other
// threads and signal handlers may call. Below the clock and the display,
// which both use it.
#pragma once
#include <cstdint>

void HostWatchFd(int fd);
void HostUnwatchFd(int fd);
// The last wait found fd hung up (or broken).
bool HostFdHungUp(int fd);
// Whether a wait since the last call found watched fd readable (or hung
// up): its owner reads it only then, not at every turn of the door's loops.
bool HostTakeFdReady(int fd);
void HostWake();  // async-signal-safe
// The wake-up pipe's reading end, for a wait of the door's own outside the
// clock (a connection being made): readable after HostWake; drained by
// HostWakeDrain.
int HostWakeFd();
void HostWakeDrain();
// Creates the wake-up pipe; call before any signal handler or thread may wake.
void HostInitWake();
// Blocks up to maxMicros (exact to the microsecond) until a watched
// descriptor is readable or hung up (not when wakeOnly) or a wake-up comes.
void HostWaitForEvents(int64_t maxMicros, bool wakeOnly);
// Whether the last wait ended on a watched descriptor (a line's bytes, a
// key); cleared by the clock before a wait.
bool HostWokenByDescriptor();
void HostClearWokenByDescriptor();
// Microseconds on the monotonic clock, which the waits' deadlines count in.
int64_t HostMonotonicMicros();

// Whether the calling thread is the one that waits here (the door's), which
// comes back to a wait of its own, and there does a line's work itself.
bool HostOnWaitingThread();
// A wake-up for the thread that waits: from that thread itself only a mark,
// which ends its next wait at once, with no write to the pipe; from any
// other, HostWake. Not for signal handlers.
void HostWakeWaiter();

// A line's thread leaves the caller's bytes to the door while the door's
// waits watch the line: it need not be woken for them too. It must read
// them itself as soon as the door is away from those waits: in a wait that
// watches nothing (a Delay), or outside every wait here for a moment (a
// program it runs, a long stretch of work). HostDoorAway says so, and the
// away descriptor turns readable when it comes to be so (it stays readable
// until the door waits again; nobody reads it). Lines that rely on this
// register while they do, so that the door pays for it only then; false
// when there is no away descriptor to be had (then a line reads itself).
bool HostDoorAwayUse(bool use);
bool HostDoorAway();
int HostDoorAwayFd();
