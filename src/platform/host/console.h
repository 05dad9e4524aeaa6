// The sysop's terminal and the caller's lines kept apart.
#pragma once

// Chooses the sysop's terminal (DOOR_CONSOLE, else the controlling terminal)
// unless a line named in DOOR_COMn is that terminal. Called once at start.
void HostChooseConsole();
// Every caller's line, as it opens: noted, and taken from the sysop when it
// is the sysop's terminal.
void HostCheckCallerLine(int fd);
// Whether a key may run a program on the sysop's terminal (the Alt+D
// shell): not where that terminal may be the caller's, as on a drop-file
// local logon from a terminal that /L or DOOR_CONSOLE did not name.
// callerOnLine: the door has a caller on a line (not a local logon).
bool HostSysopShellAllowed(bool callerOnLine);
