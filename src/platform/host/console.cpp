// Which terminal is the sysop's: the one DOOR_CONSOLE names, else the
// controlling terminal when the door has reason to believe it is the
// sysop's; never one that carries a caller's line. BBS packages start doors
// on a pty that they made for the call (forkpty, node-pty: the door leads
// the pty's session) and relay it to the caller; such a terminal is the
// caller's whatever the drop file names, unless /L says otherwise, and the
// door runs as it does without a terminal (no local screen, keys or shell).
#include "platform/host/console.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/host/display.h"
#include "platform/host/host.h"
#include "platform/host/log.h"
#include "platform/host/tty.h"
#include "platform/host/line/line.h"

namespace {
char consoleName[256];
bool consoleNamed = false;

void SayRefused(const char* why) {
    char text[768];
    int n = std::snprintf(text, sizeof text,
                          "quillmarrowgate: DOOR_CONSOLE=%s cannot be used: %s; "
                          "the door runs without a sysop's screen.\n",
                          consoleName, why);
    HostReport(text, static_cast<unsigned long>(n > 0 ? n : 0));
}

// The caller's line the sysop named for COMn, when it is a descriptor the
// door was given: noted as a caller's line. True when it is the sysop's
// terminal.
bool NamedLineIsTerminal(int com) {
    char name[16];
    std::snprintf(name, sizeof name, "DOOR_COM%d", com);
    const char* value = std::getenv(name);
    if (!value || !*value || value[0] == ',') return false;
    LineSpec setting;
    char error[256];
    if (!LineParseSpec(value, setting, error, sizeof error)) return false;
    switch (setting.kind) {
    case LineSpec::Kind::Stdio:
        HostNoteCallerLine(0);
        HostNoteCallerLine(1);
        return DisplayIsTerminal(0) || DisplayIsTerminal(1);
    case LineSpec::Kind::Fd:
        HostNoteCallerLine(setting.fd);
        return DisplayIsTerminal(setting.fd);
    case LineSpec::Kind::Device:
        return DisplayIsTerminalPath(setting.path);
    default:
        return false;
    }
}
}  // namespace

void HostChooseConsole() {
    const char* named = std::getenv("DOOR_CONSOLE");
    bool isNamed = named && *named;
    consoleNamed = isNamed;
    std::snprintf(consoleName, sizeof consoleName, "%s", isNamed ? named : "/dev/tty");
    bool open = false;
    bool bbsStart = HostLeadsTerminalSession();  // asked at the start, while the terminal is there
    if (!isNamed && bbsStart && !HostLocalLogonAsked()) {
        // Nothing is drawn on it or read from it.
        HostLog("start: the door leads its terminal's session (a BBS start): that terminal is not "
                "the sysop's; /L or DOOR_CONSOLE names the sysop's terminal");
    } else {
        open = DisplayDefer(consoleName);
    }
    if (!open && isNamed) SayRefused("it is not a terminal the door can open");
    bool refused = false;
    char which[32] = {};
    for (int com = 1; com <= 4; ++com)
        if (NamedLineIsTerminal(com) && !refused) {
            refused = true;
            std::snprintf(which, sizeof which, "DOOR_COM%d", com);
        }
    if (refused && DisplayRefuseAll() && isNamed) {
        char why[64];
        std::snprintf(why, sizeof why, "it is the caller's line (%s)", which);
        SayRefused(why);
    }
    if (!DisplayActive()) KeyboardSetHeadless(true);
}

void HostCheckCallerLine(int fd) {
    HostNoteCallerLine(fd);
    if (DisplayRefuseTerminal(fd) && std::getenv("DOOR_CONSOLE") && *std::getenv("DOOR_CONSOLE"))
        SayRefused("it is the caller's line");
}

bool HostSysopShellAllowed(bool callerOnLine) {
    // Without a terminal no key is read from anywhere but the keyboard queue.
    if (!DisplayActive()) return true;
    if (consoleNamed || HostLocalLogonAsked()) return true;
    // The controlling terminal, on a start the door does not lead: the
    // sysop's only while the caller is on a line of his own.
    return callerOnLine && !HostLeadsTerminalSession() && !HostTerminalIsCallerLine();
}
