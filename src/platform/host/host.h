// Layer platform/host: the Linux side (the sysop's terminal and keys, clock,
// signals, programs' terminals, log, and line/). Uses platform/dos and platform/pc.
//
// The process around the virtual PC: start-up of the platform pieces,
// signals (Ctrl-Break, hang-up, termination) and the final shutdown.
#pragma once
#include <csignal>

#include "platform/pc/types.h"

// Opens the sysop's terminal (or goes headless), installs the signal
// handlers and notes the command line. Called first by main.
void PlatformInit(int argc, const char* const* argv);
// Restores the terminal; called once at the very end (also from exit paths).
void PlatformShutdown();

// The latches the signal handlers set (breakPending, endSignalPending, ...)
// and DOS's check of them (ConsoleCheckBreak).
#include "platform/dos/dos.h"
#include "platform/pc/machine.h"

// While one stands, the threads started take no asynchronous signal: a
// hang-up, a termination and the rest land on the door's main thread,
// whose waits they end at once (a fault stays its own thread's).
class HostSignalsStayOnMain {
public:
    HostSignalsStayOnMain();
    ~HostSignalsStayOnMain();
    HostSignalsStayOnMain(const HostSignalsStayOnMain&) = delete;
    HostSignalsStayOnMain& operator=(const HostSignalsStayOnMain&) = delete;

private:
    sigset_t before_;
};

// Ctrl-Break from a terminal read raw, which sends no SIGINT: the same latch
// the interrupt signal sets. Async-signal-safe.
void HostCtrlBreak();

// True when the door has no keyboard at all (no terminal).
bool KeyboardHeadless();
void KeyboardSetHeadless(bool headless);
