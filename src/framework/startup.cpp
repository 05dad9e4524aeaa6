// Start-up: command line, configuration lines 1-5, the caller from a local
// logon or a drop file, the serial port, the local screen; and the exit
// handler that puts colour, port and status area back at every end.
#include "framework/startup.h"

#include <cstdio>
#include <cstring>

#include "framework/dropfiles.h"
#include "session/session.h"
#include "platform/host/clock.h"
#include "platform/dos/dos.h"
#include "platform/host/log.h"
#include "platform/host/line/handle.h"
#include "platform/pc/video.h"
#include "serial/com.h"
#include "terminal/input.h"
#include "terminal/output.h"
#include "terminal/status.h"

namespace {
PString Quoted(const char* before, const PString& middle, const char* after) {
    PString s = PStr(before);
    PStrAppend(s, middle);
    PStrAppend(s, after);
    return s;
}

struct BbsType {
    const char* keyword;
    void (*reader)();
};
const BbsType kBbsTypes[] = {
    {"GAP", ReadDoorSys},       {"PCB", ReadPcboardSys},   {"SF", ReadSfdoorsDat},
    {"RBBS", ReadDorinfoDef},   {"WC", ReadCallinfoBbs},   {"TRIBBS", ReadTribbsSys},
    {"WWIV", ReadChainTxt},     {"DOOR32", ReadDoor32Sys}, {"BBSDEV", ReadBbsdevDrp},
};
const char* callType = "";  // the BBS type read, for the call log
constexpr LongInt kStdioRate = 38400;  // a caller's rate the drop file does not give

// Which line of the configuration file and what it should hold, for the
// sysop after the end.
void TellConfigError(const PString& file, const char* what) {
    char name[256], text[512];
    PStrCStr(file, name);
    std::snprintf(text, sizeof text, "configuration file %s: %s.", name, what);
    HostTellSysop(text);
}

// What every log line says of the node, as far as the door knows it: the
// node number, the configuration file, the drop directory and the caller.
void NoteNodeForLog(const PString& configFile, bool localLogon) {
    PString node;
    if (DoorSession.nodeNumber > 0) {
        PStrAppend(node, "node ");
        PStrAppendInt(node, DoorSession.nodeNumber);
        PStrAppend(node, ", ");
    }
    PStrAppend(node, configFile);
    if (!localLogon) {
        PStrAppend(node, ", drop ");
        PStrAppend(node, DoorSession.dropFileDir);
    }
    if (DoorSession.userName.length > 0) {
        PStrAppend(node, ", caller ");
        PStrAppend(node, DoorSession.userName);
    }
    HostLogSetNode(node);
}

// The key wait's time-limit test: a caller's XOFF holds nothing past it.
bool CallerTimeIsUp() { return MinutesLeft() < 1; }

void LogStart() {
    PString event = PStr("start: node directory ");
    PString dir;
    DosGetDir(0, dir);
    PStrAppend(event, dir);
    PStrAppend(event, ", BBS type ");
    PStrAppend(event, callType);
    PStrAppend(event, ", caller ");
    PStrAppend(event, DoorSession.userName);
    PStrAppend(event, ", rate ");
    PStrAppendInt(event, DoorSession.baudRate);
    HostLog(event);
}
}  // namespace

PString UpperCaseString(const PString& s) {
    PString u = s;
    for (int i = 0; i < u.length; ++i)
        if (u[i] >= 'a' && u[i] <= 'z') u[i] = static_cast<char>(u[i] - 32);
    return u;
}

void DoorFatal(const PString& message, const char* hint) {
    PString event = PStr("end: ");
    PStrAppend(event, message);
    HostLog(event, LogLevel::Error);
    DosNoteEnd(EndKind::StartupError);
    ConsoleWrite("\a\a");
    ConsoleWriteLn(message);
    if (hint) ConsoleWriteLn(hint);
    EndProgram(0);
}

void ReadDoorConfig() {
    PString arg1, arg2, line1;
    // A usage error as well: where to read how the door is started.
    if (ArgCount() == 0)
        DoorFatal(PStr("\xFE ERROR: Config file name not specified on command line!"),
                  "Try 'quillmarrowgate --help' for more information.");
    Arg(1, arg1);

    TextFile config;
    TextOpen(config, arg1);
    if (IoStatus() != 0) DoorFatal(Quoted("\xFE ERROR: Unable to open file '", arg1, "'!"));
    ReadString(config, line1);
    SkipLine(config);
    ReadString(config, DoorSession.dropFileDir);
    SkipLine(config);
    ReadString(config, DoorSession.configLine3);
    SkipLine(config);
    ReadString(config, DoorSession.configLine4);
    SkipLine(config);
    DoorSession.lockedBaud = ReadNumber(config);
    SkipLine(config);
    if (IoStatus() != 0) {
        TextClose(config);
        IoStatus();
        TellConfigError(arg1, "line 5 must be the rate the serial port is locked at, or 0 when it is not locked");
        DoorFatal(Quoted("\xFE Error in configuration file '", arg1, "'!"));
    }
    TextClose(config);
    IoCheck();

    Arg(2, arg2);
    bool localLogon = ArgCount() >= 2 && PStrEquals(UpperCaseString(arg2), "/L");
    NoteNodeForLog(arg1, localLogon);
    if (localLogon) {
        callType = "local logon";
        ConsoleWriteLn("\xFE Local Logon");
        do {
            ConsoleWrite("\xFE Please enter your name: ");
            ConsoleReadLine(DoorSession.userName);
        } while (DoorSession.userName.length == 0);
        NoteNodeForLog(arg1, true);
        return;
    }

    PString& dir = DoorSession.dropFileDir;
    if (dir.length == 0 || dir[dir.length - 1] != '\\') PStrAppendChar(dir, '\\');

    PString type = UpperCaseString(line1);
    bool found = false;
    for (const BbsType& t : kBbsTypes) {
        if (PStrEquals(type, t.keyword)) {
            callType = t.keyword;
            t.reader();
            found = true;
            break;
        }
    }
    if (!found) {
        char expected[160] = "line 1 must be the BBS type, one of";
        for (const BbsType& t : kBbsTypes) {
            std::strncat(expected, " ", sizeof expected - std::strlen(expected) - 1);
            std::strncat(expected, t.keyword, sizeof expected - std::strlen(expected) - 1);
        }
        TellConfigError(arg1, expected);
        DoorFatal(Quoted("\xFE Error in configuration--invalid BBS type '", type, "'!"));
    }
    NoteNodeForLog(arg1, false);

    // A drop file that says "local" on a terminal a BBS made for the call:
    // the caller is on standard input and output, at an unknown rate.
    if (DoorSession.baudRate == 0) {
        Integer port = LineLocalCallPort();
        if (port != 0) {
            DoorSession.comPort = port;
            DoorSession.baudRate = kStdioRate;
        }
    }

    if (DoorSession.lockedBaud != 0) {
        ConsoleWrite("\xFE Serial port locked at: ");
        ConsoleWriteNum(DoorSession.lockedBaud, 0);
        ConsoleWriteLn();
    }
}

void DoorStartup() {
    ExitProc = DoorExitHandler;
    if (BiosVideoModeAtStart() == 7) DoorSession.videoSegment = 0xB000;

    ReadDoorConfig();

    PString& name = DoorSession.userName;
    int space = 0;
    while (space < name.length && name[space] != ' ') ++space;
    PStrSetN(DoorSession.firstName, name.chars, static_cast<size_t>(space));

    if (ArgCount() >= 2) {
        PString arg2;
        Arg(2, arg2);
        DoorSession.customIrq = static_cast<Integer>(StringToNumber(arg2));
        if (DoorSession.customIrq < 0 || DoorSession.customIrq > 15)
            DoorFatal(PStr("\xFE ERROR: Invalid Nonstandard IRQ!"));
    }

    ComOpen(DoorSession.comPort, DoorSession.customIrq, DoorSession.ctsFlowControl,
            DoorSession.xonXoffFlowControl);
    ComSetParams(DoorSession.lockedBaud != 0 ? DoorSession.lockedBaud : DoorSession.baudRate, 8, 0, 1);
    ComSetPauseLimit(CallerTimeIsUp);
    LogStart();

    DosTime now;
    GetTime(now);
    DoorSession.doorStartTime = {now.hour, now.minute, now.second};

    textAttr = 7;
    ConsoleClear();
    ConsoleWindow(1, 1, 80, 23);
    DrawStatusLine(true);
}

void DoorExitHandler() {
    // Out of the chain: nothing else runs after this handler.
    ExitProc = nullptr;
    DoorSetColor(7, 0);
    ComClose();
    textAttr = 7;
    // A start-up message that the console printed on rows 24-25 would be
    // cleared with the status area: scroll it up into view first.
    ConsoleWindowRect w = ConsoleGetWindow();
    if (w.top == 1 && w.bottom == 25) {
        for (int row = ConsoleCursorScreenY(); row > 23; --row) ConsoleWrite(Byte{10});
    }
    ConsoleWindow(1, 24, 80, 25);
    ConsoleClear();
}

void DoorClearScreen() {
    if (DoorSession.ansiGraphics)
        DoorWrite("\x1b[2J");
    else
        DoorWrite("\x0c");
    DrawStatusLine(false);
}
