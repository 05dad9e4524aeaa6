// What the PC's parts (video memory, keyboard, port space) and the DOS
// services ask of the Linux side they run on, as one table of calls. The
// platform's layers stand in this order: the PC's parts, then the DOS
// services, then the Linux side (the sysop's terminal, terminal keys, the
// clock, signals, host lines), and the lower ones reach up only through
// here. Each Linux-side file fills in its own entries when it is part of
// the program; an entry left empty does nothing, as when there is no
// terminal to draw on.
#pragma once
#include <csignal>
#include <cstddef>
#include <cstdint>

#include "platform/pc/types.h"

struct MachineHost {
    // The sysop's screen: video memory or the cursor changed (in so many
    // cells or moves); draw what changed now (lazy: only if the last picture
    // is a few ms old); a beep.
    void (*screenChanged)(unsigned changes);
    void (*refresh)(bool lazy);
    void (*beep)();
    // Waiting: block up to maxMicros or until a key, a byte or a signal
    // (idle: not at all while input already waits; deviceWait: on the clock
    // alone); how long a key wait may sleep; a host thread delivered an
    // interrupt.
    void (*idle)(int64_t maxMicros);
    void (*deviceWait)(int64_t maxMicros);
    int64_t (*idleMicros)();
    void (*wake)();
    // The door begins to wait without idling (for a program): what it wrote
    // to its lines goes out now.
    void (*doorWaits)();
    // Text for the sysop, shown after the door's end (and logged); the log;
    // a report DOS writes to fd (never into a caller's line).
    void (*farewell)(const char* text);
    void (*tellSysop)(const char* text);
    void (*log)(const char* text);
    void (*logFailure)(const char* text);  // an end that failed: logged as an error
    void (*report)(int fd, const char* text, size_t length);
    // Programs: the sysop's terminal for them (-1 none), whether fd carries a
    // caller's line, and the screen lent to a program and taken back.
    int (*sysopTerminal)();
    bool (*isCallerLine)(int fd);
    // Whether the standard output or error the door was given may carry
    // text for the sysop (on a BBS start it may reach the caller).
    bool (*mayWriteStd)(int fd);
    void (*suspendScreen)(bool keepLastLine);
    void (*resumeScreen)();
    // A program on the sysop's terminal: the terminal it makes its
    // controlling terminal (a pty's slave, or one of the two below); while
    // it runs, one turn of the relay between that pty and the sysop's
    // terminal (until wakeFd is readable, bytes moved or maxMillis passed);
    // after it ended, the relay's end.
    int (*programTerminalOpen)();
    void (*programTerminalRelay)(int wakeFd, int maxMillis);
    void (*programTerminalClose)();
    // A descriptor of the door's own, moved up out of the numbers a BBS
    // hands over (close-on-exec); the new number.
    int (*fdAside)(int fd);
    // In a program's process after fork, before exec: what the platform
    // changed for the door itself (ignored signals, the descriptor limit)
    // as the door was given it. Async-signal-safe.
    void (*programChild)();
    // The platform's last step before the exit code.
    void (*shutdown)();
    // DOS's Ctrl-Break and end-signal check, run where a latch is seen set;
    // the end of a program whose keys can never come (no keyboard at all).
    void (*breakCheck)();
    void (*endWithoutKeyboard)();
};
extern MachineHost machineHost;

// What programTerminalOpen gives without a pty: the program inherits the
// door's controlling terminal (it is the sysop's, or there is no sysop's
// terminal), or it has none at all (a session of its own: none could be made).
constexpr int kProgramTerminalInherited = -1;
constexpr int kProgramTerminalNone = -2;

// Ctrl-Break (SIGINT) latched; acted on at the next console write or key read.
extern volatile std::sig_atomic_t breakPending;
// Hang-up or termination latched; ends the program through the normal end.
extern volatile std::sig_atomic_t endSignalPending;
// Set with endSignalPending and never cleared: the process is ending for good.
extern volatile std::sig_atomic_t endSignalReceived;
// The end signal that came (SIGHUP, SIGTERM), for the log.
extern volatile std::sig_atomic_t endSignalNumber;
// The process group of the program the door runs while it has one of its
// own (0: none), which every end of the door takes along, a crash too.
extern volatile std::sig_atomic_t programGroup;

inline void MachineScreenChanged(unsigned changes = 1) {
    if (machineHost.screenChanged) machineHost.screenChanged(changes);
}
inline void MachineRefresh(bool lazy) { if (machineHost.refresh) machineHost.refresh(lazy); }
inline void MachineBeep() { if (machineHost.beep) machineHost.beep(); }
inline void MachineIdle(int64_t maxMicros) { if (machineHost.idle) machineHost.idle(maxMicros); }
inline void MachineDeviceWait(int64_t maxMicros) { if (machineHost.deviceWait) machineHost.deviceWait(maxMicros); }
inline int64_t MachineIdleMicros() { return machineHost.idleMicros ? machineHost.idleMicros() : 50000; }
inline void MachineWake() { if (machineHost.wake) machineHost.wake(); }
inline void MachineDoorWaits() { if (machineHost.doorWaits) machineHost.doorWaits(); }
inline void MachineFarewell(const char* text) { if (machineHost.farewell) machineHost.farewell(text); }
inline void MachineTellSysop(const char* text) { if (machineHost.tellSysop) machineHost.tellSysop(text); }
inline void MachineLog(const char* text) { if (machineHost.log) machineHost.log(text); }
inline void MachineLogFailure(const char* text) { if (machineHost.logFailure) machineHost.logFailure(text); }
// Writes all of text to fd (retrying short writes); gives up on an error.
void MachineWriteAll(int fd, const char* text, size_t length);
void MachineReport(int fd, const char* text, size_t length);  // fd itself when no host says
inline int MachineSysopTerminal() { return machineHost.sysopTerminal ? machineHost.sysopTerminal() : -1; }
inline bool MachineIsCallerLine(int fd) { return machineHost.isCallerLine && machineHost.isCallerLine(fd); }
inline bool MachineMayWriteStd(int fd) { return !machineHost.mayWriteStd || machineHost.mayWriteStd(fd); }
inline void MachineSuspendScreen(bool keep) { if (machineHost.suspendScreen) machineHost.suspendScreen(keep); }
inline void MachineResumeScreen() { if (machineHost.resumeScreen) machineHost.resumeScreen(); }
inline int MachineProgramTerminalOpen() {
    return machineHost.programTerminalOpen ? machineHost.programTerminalOpen() : kProgramTerminalInherited;
}
inline void MachineProgramTerminalRelay(int wakeFd, int maxMillis) {
    if (machineHost.programTerminalRelay) machineHost.programTerminalRelay(wakeFd, maxMillis);
}
inline void MachineProgramTerminalClose() {
    if (machineHost.programTerminalClose) machineHost.programTerminalClose();
}
inline int MachineFdAside(int fd) { return machineHost.fdAside ? machineHost.fdAside(fd) : fd; }
inline void MachineProgramChild() { if (machineHost.programChild) machineHost.programChild(); }
inline void MachineShutdown() { if (machineHost.shutdown) machineHost.shutdown(); }
[[noreturn]] void MachineEndWithoutKeyboard();
inline void MachineCheckBreak() {
    if ((breakPending | endSignalPending) && machineHost.breakCheck) machineHost.breakCheck();
}
