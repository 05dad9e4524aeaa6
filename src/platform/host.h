// The process around the virtual PC: start-up of the platform pieces,
// signals (Ctrl-Break, hang-up, termination) and the final shutdown.
#pragma once
#include <csignal>

#include "platform/types.h"

// Opens the sysop's terminal (or goes headless), installs the signal
// handlers and notes the command line. Called first by main.
void PlatformInit(int argc, const char* const* argv);
// Restores the terminal; called once at the very end (also from exit paths).
void PlatformShutdown();

// Ctrl-Break (SIGINT) latched; acted on at the next console write or key read.
extern volatile std::sig_atomic_t breakPending;
// Hang-up or termination latched; ends the program through the normal end.
extern volatile std::sig_atomic_t endSignalPending;
// Set with endSignalPending and never cleared: the process is ending for good.
extern volatile std::sig_atomic_t endSignalReceived;
// Shows "^C" CR LF and ends with 255 when a break is latched; ends with 0
// through the normal end when a hang-up or termination is.
void ConsoleCheckBreak();

// Writes all n bytes to fd (retrying short writes); gives up on an error.
void HostWriteAll(int fd, const char* p, size_t n);

// True when the door has no keyboard at all (no terminal).
bool KeyboardHeadless();
void KeyboardSetHeadless(bool headless);
