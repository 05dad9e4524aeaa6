// The sysop's terminal and the caller's lines kept apart.
#pragma once

// Chooses the sysop's terminal (DOOR_CONSOLE, else the controlling terminal)
// unless a line named in DOOR_COMn is that terminal. Called once at start.
void HostChooseConsole();
// Every caller's line, as it opens: noted, and taken from the sysop when it
// is the sysop's terminal.
void HostCheckCallerLine(int fd);
