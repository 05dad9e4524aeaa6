// The handles BBS packages name in their drop files, per COM port.
#include "platform/line_handle.h"

#include "platform/host_console.h"
#include "platform/host_log.h"
#include "platform/host_tty.h"

#include <climits>
#include <cstdio>
#include <cstdlib>

namespace {
// One slot per COM port, indexed by com - 1: COM1 is handed[0], COM4 is handed[3].
struct HandedLine {
    bool set = false;
    LongInt handle = -1;
    bool telnet = false;
    bool utf8 = false;  // kept when the handle is given or taken as stdio later
} handed[4];
}  // namespace

// An unset and an empty variable both give nullptr. The result points into the environment, so a
// later setenv or putenv may invalidate it.
const char* LineSysopSetting(Integer com) {
    char name[16];
    std::snprintf(name, sizeof name, "DOOR_COM%d", com);
    const char* value = std::getenv(name);
    return value && *value ? value : nullptr;
}

void LineUseHandle(Integer com, LongInt handle, bool telnet) {
    if (com < 1 || com > 4) return;
    // This replaces the whole slot, so the utf8 mark is carried over; otherwise an earlier
    // LineUseUtf8 would be lost.
    handed[com - 1] = {true, handle, telnet, handed[com - 1].utf8};
    // Known before anything is drawn: a handle that is the sysop's terminal
    // never shows the sysop's screen.
    if (LineNamedBySysop(com)) return;
    if (handle == kLineHandleStdio) {
        HostCheckCallerLine(0);
        HostCheckCallerLine(1);
    } else if (handle >= 0 && handle <= INT_MAX) {
        // The range test above keeps the cast from cutting a wide handle down to some other
        // descriptor's number.
        HostCheckCallerLine(static_cast<int>(handle));
    }
}

void LineUseUtf8(Integer com) {
    if (com >= 1 && com <= 4) handed[com - 1].utf8 = true;
}

bool LineHandedUtf8(Integer com) { return com >= 1 && com <= 4 && handed[com - 1].utf8; }

bool LineTakeLocalAsStdio(Integer com) {
    if (com < 1 || com > 4 || !HostLeadsTerminalSession() || HostLocalLogonAsked()) return false;
    // A setting that names any of the four ports rules this out, not just one for com.
    for (Integer n = 1; n <= 4; ++n)
        if (LineNamedBySysop(n)) return false;
    handed[com - 1] = {true, kLineHandleStdio, false, handed[com - 1].utf8};
    HostLog("start: the drop file says local, but the door leads its terminal's session "
            "(a BBS start): the caller is taken on standard input and output");
    return true;
}

// Unlike the setters, this drops the utf8 marks too.
void LineForgetHandles() {
    for (HandedLine& h : handed) h = HandedLine{};
}

// A value starting with a comma, such as ",utf8=auto", carries options but names no line, so it
// does not count.
bool LineNamedBySysop(Integer com) {
    if (com < 1 || com > 4) return false;
    const char* value = LineSysopSetting(com);
    return value && value[0] != ',';
}

// On false, handle and telnet keep the caller's values.
bool LineHandedFor(Integer com, LongInt& handle, bool& telnet) {
    if (com < 1 || com > 4 || !handed[com - 1].set) return false;
    handle = handed[com - 1].handle;
    telnet = handed[com - 1].telnet;
    return true;
}
