// platform/host/line: the host lines behind the UARTs, part of the Linux side;
// uses the rest of platform/host and the layers below it.
//
// Host lines behind the UARTs: a serial device, an inherited descriptor,
// standard input and output, a TCP caller, a connection back to the BBS
// (TCP or UNIX), each optionally with telnet, UTF-8 and VT screen clearing
// on the caller's side. What stands behind COMn is read from DOOR_COMn
// (unset: /dev/ttyS(n-1)).
#pragma once
#include "platform/host/line/end.h"
#include "platform/host/line/host_line.h"
#include "platform/host/line/setting.h"
#include "platform/pc/uart.h"

// Installs the line opener in the PC and the hook that hands the line to a
// program the door runs. Called once at start-up.
void LineInstall();
// Opens the line for COMn as the environment says; nullptr (after saying why
// on the sysop's terminal) when it cannot.
UartLine* LineOpenForCom(int com, Uart& uart);
// Waits (bounded) until every line has written what the door gave it.
void LineFlushAll();
// The door begins to wait: every line sends what the door wrote.
void LineDoorWaits();
// Every line's thread looks at once at what changed (the door was told to
// end). Async-signal-safe.
void LineWakeAll();
// The end of the process: every line stopped and its far end given back as
// it was (terminal modes).
void LineFinishAll();
