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
