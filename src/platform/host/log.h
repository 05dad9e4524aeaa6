// The call log and the sysop's messages. An event is one line of text (no
// line end) sent to the system log (syslog, ident
// quillmarrowgate) and, when DOOR_LOG names a file, appended there after a
// local timestamp and the process id. Writing it never blocks and never
// fails the call: a log that cannot be written is skipped. No control code
// reaches it (text.h): host text not UTF-8 is escaped, the door's text
// shows its glyphs.
#pragma once
#include "platform/pc/types.h"

// A failure is logged as a warning or an error (syslog's priorities), every
// other event as information.
enum class LogLevel { Info, Warning, Error };
void HostLog(const char* text, LogLevel level = LogLevel::Info);     // host text (UTF-8), as paths are
void HostLog(const PString& text, LogLevel level = LogLevel::Info);  // the door's text, code page 437
// The node that every line names from here on (the door's text: its
// configuration file, drop directory, node number and caller), so that the
// lines of nodes that share a log tell apart.
void HostLogSetNode(const PString& node);

// Something the sysop has to be told (host text, no line end): in the
// log, and on the sysop's terminal after the door has ended, or at once on
// standard error when there is no terminal. Said once however often it is
// given.
void HostTellSysop(const char* text);
