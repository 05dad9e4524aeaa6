// Which terminal is which. The sysop's terminal and a caller's line may be
// the same device under another name (/dev/tty is an alias of the process's
// controlling terminal; a BBS that starts the door on a pty makes that pty
// both), so descriptors and paths are compared by what the kernel says they
// are, never by name.
#pragma once

// True when fd and other are the same terminal or the same open file.
bool HostSameFile(int fd, int other);
// True when fd is the same terminal or file as the one at path (not opened).
bool HostFdIsPath(int fd, const char* path);
// True when fd is the door's controlling terminal, whose Ctrl-C and resizes
// reach the door as signals; any other terminal's go to its own session.
bool HostIsControllingTerminal(int fd);

// The descriptors that carry a caller's line. Reports and programs' error
// output never go there.
void HostNoteCallerLine(int fd);
bool HostIsCallerLine(int fd);
void HostForgetCallerLines();  // tests: a fresh process's state (reports not held)

// The door leads the session of its controlling terminal: a program made the
// terminal for it (forkpty, node-pty), as a BBS does for a caller. A sysop's
// shell leads its own session and runs the door below it.
bool HostLeadsTerminalSession();
// The controlling terminal carries a caller's line.
bool HostTerminalIsCallerLine();
// "/L" on the command line: the sysop says he is at this terminal.
bool HostLocalLogonAsked();
// Whether the standard output or error the door was given (fd 1 or 2) may
// carry text for the sysop: not when it is a caller's line, and not on a BBS
// start (the caller's line is the door's terminal, or the door leads that
// terminal's session), where the BBS may relay it to the caller.
bool HostMayWriteStd(int fd);
// Reports are held until the door knows which descriptors carry the caller
// (its line opened, or the end); then they go where they may.
void HostHoldReports();
void HostLinesKnown();
bool HostLinesAreKnown();

// Text for the sysop when there is no sysop's screen to show it on: standard
// error, or the system log when standard error may reach the caller.
void HostReport(const char* text, unsigned long length);
// The same for a report that DOS would write to fd (the run-time error
// report on standard output): fd itself unless it carries the call.
void HostReportTo(int fd, const char* text, unsigned long length);
