// A caller handed over already connected: BBS packages that start a door
// with the caller's connection open name its handle in the drop file. The
// handle becomes the line behind a COM port unless the sysop has named that
// port's line himself.
#pragma once
#include "platform/pc/types.h"

// COMn stands for the handle (with telnet processing when telnet is true)
// unless the sysop has named COMn's line. A setting of options alone
// (",utf8") adds them to the handle's line.
void LineUseHandle(Integer com, LongInt handle, bool telnet);
// COMn stands for standard input and output, the same way.
void LineUseStdio(Integer com);
// The handle that stands for standard input and output.
constexpr LongInt kLineHandleStdio = -100;
// The drop file says the caller's terminal speaks UTF-8: COMn's handed line
// gets ",utf8" as if the sysop had added it. A line the sysop named keeps
// his setting as it is.
void LineUseUtf8(Integer com);
bool LineHandedUtf8(Integer com);
// A drop file that says the caller is local, where the door has no reason
// to believe it: on a start where the door leads its controlling terminal's
// session (a BBS made that terminal for the call), or where the sysop named
// a line and there is no sysop's screen to hold a local logon. The port the
// caller is on is returned and the call log says so: the lowest COMn the
// sysop named, else COM1 as standard input and output. 0 (a local logon)
// otherwise, and always after /L.
Integer LineLocalCallPort();
// True when the sysop has named what stands behind COMn.
bool LineNamedBySysop(Integer com);
// Forgets every handle (tests: a fresh process's state).
void LineForgetHandles();
// The handle given for COMn, if any.
bool LineHandedFor(Integer com, LongInt& handle, bool& telnet);
// The sysop's DOOR_COMn setting; nullptr when unset or empty.
const char* LineSysopSetting(Integer com);
