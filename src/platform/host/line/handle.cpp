// The handles BBS packages name in their drop files, per COM port.
#include "platform/host/line/handle.h"

#include "platform/host/display.h"
#include "platform/host/console.h"
#include "platform/host/log.h"
#include "platform/host/tty.h"

#include <climits>
#include <cstdio>
#include <cstdlib>

namespace {
struct HandedLine {
    bool set = false;
    LongInt handle = -1;
    bool telnet = false;
    bool utf8 = false;  // kept when the handle is given or taken as stdio later
} handed[4];

// A line handed anew keeps the character set it was said to have.
void Hand(Integer com, LongInt handle, bool telnet) {
    handed[com - 1] = {true, handle, telnet, handed[com - 1].utf8};
}
}  // namespace

const char* LineSysopSetting(Integer com) {
    char name[16];
    std::snprintf(name, sizeof name, "DOOR_COM%d", com);
    const char* value = std::getenv(name);
    return value && *value ? value : nullptr;
}

void LineUseHandle(Integer com, LongInt handle, bool telnet) {
    if (com < 1 || com > 4) return;
    // A file's own number that happens to be the stand-in is no open handle.
    if (handle == kLineHandleStdio) handle = -1;
    Hand(com, handle, telnet);
    // Known before anything is drawn: a handle that is the sysop's terminal
    // never shows the sysop's screen.
    if (LineNamedBySysop(com)) return;
    if (handle >= 0 && handle <= INT_MAX) HostCheckCallerLine(static_cast<int>(handle));
}

void LineUseStdio(Integer com) {
    if (com < 1 || com > 4) return;
    Hand(com, kLineHandleStdio, false);
    if (LineNamedBySysop(com)) return;
    HostCheckCallerLine(0);
    HostCheckCallerLine(1);
}

void LineUseUtf8(Integer com) {
    if (com >= 1 && com <= 4) handed[com - 1].utf8 = true;
}

bool LineHandedUtf8(Integer com) { return com >= 1 && com <= 4 && handed[com - 1].utf8; }

Integer LineLocalCallPort() {
    if (HostLocalLogonAsked()) return 0;
    bool bbsStart = HostLeadsTerminalSession();
    for (Integer n = 1; n <= 4; ++n) {
        if (!LineNamedBySysop(n) || (!bbsStart && DisplayActive())) continue;
        char text[400];
        std::snprintf(text, sizeof text,
                      "start: the drop file says local, but %s: the caller is taken on COM%d "
                      "(DOOR_COM%d=%s)",
                      bbsStart ? "the door leads its terminal's session (a BBS start)"
                               : "there is no sysop's screen",
                      n, n, LineSysopSetting(n));
        HostLog(text);
        return n;
    }
    if (!bbsStart) return 0;
    for (Integer n = 1; n <= 4; ++n)
        if (LineNamedBySysop(n)) return 0;
    Hand(1, kLineHandleStdio, false);
    HostLog("start: the drop file says local, but the door leads its terminal's session "
            "(a BBS start): the caller is taken on standard input and output");
    return 1;
}

void LineForgetHandles() {
    for (HandedLine& h : handed) h = HandedLine{};
}

bool LineNamedBySysop(Integer com) {
    if (com < 1 || com > 4) return false;
    const char* value = LineSysopSetting(com);
    return value && value[0] != ',';
}

bool LineHandedFor(Integer com, LongInt& handle, bool& telnet) {
    if (com < 1 || com > 4 || !handed[com - 1].set) return false;
    handle = handed[com - 1].handle;
    telnet = handed[com - 1].telnet;
    return true;
}
