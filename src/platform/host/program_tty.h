// A terminal of its own for a program the door runs on the sysop's terminal
// when that terminal is not the door's controlling terminal (DOOR_CONSOLE: a
// tmux pane that another session owns, so it cannot be taken over). The
// door's controlling terminal may then be the caller's pty, and a child that
// inherited it would show a password prompt (/dev/tty) to the caller and read
// the caller's keys. So the program gets a new pty, as script(1) gives one,
// and the door relays between it and the sysop's terminal.
#pragma once

// For a program about to run on the sysop's terminal at sysopFd: the slave
// of a new pty with that terminal's modes and size, for the child to make
// its controlling terminal and its standard input, output and error (the
// caller closes its copy after the fork); the sysop's terminal is raw until
// HostProgramTtyClose, so that its Ctrl-C is a byte that the new pty turns
// into the program's SIGINT. kProgramTerminalInherited when sysopFd is the
// door's controlling terminal (or none), kProgramTerminalNone when no pty
// could be made.
int HostProgramTtyOpen(int sysopFd);
// One turn of the relay, both ways: returns when wakeFd is readable, bytes
// moved or maxMillis passed. A resize of the sysop's terminal is passed on.
void HostProgramTtyRelay(int wakeFd, int maxMillis);
// After the program ended: the last of its output, the sysop's terminal's
// modes back, and the pty closed (hanging up whatever still holds it).
void HostProgramTtyClose();
