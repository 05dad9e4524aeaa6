// The download dialogue: banner, confirmation, protocol menu, and the
// hand-off of the line to the protocol driver TTPROT.EXE.
#include "door/download.h"

#include "session/session.h"
#include "framework/startup.h"
#include "platform/dos/dos.h"
#include "platform/host/log.h"
#include "terminal/input.h"
#include "terminal/output.h"

namespace {
// The driver's run, for the end of the call.
bool driverRan = false;
// Means something only once driverRan is true. A negative value stands for a driver that could not
// be run, zero for success, and a positive one for the driver's own exit status; DoorMain picks
// the kind of end from it.
int driverStatus = -1;
struct Protocol {
    char key;
    const char* name;
};
// Keys are compared with the caller's key after it has been upper-cased, so a letter here must be
// a capital or it can never match. The order is the order of the menu.
const Protocol kProtocols[] = {
    {'X', "Xmodem"}, {'1', "Xmodem-1K"}, {'Y', "Ymodem"}, {'G', "Ymodem-G"}, {'Z', "Zmodem"},
};

void Colour(Integer foreground) { DoorSetColor(foreground, 0); }

// Opens a text file, reads lines 1..count, keeps those from keepFrom on in
// lines[], and closes it; every step is tested at once.
void ReadLines(const PString& name, int count, int keepFrom, PString* lines) {
    TextFile f;
    TextOpen(f, name);
    IoCheck();
    for (int n = 1; n <= count; ++n) {
        PString line;
        ReadString(f, line);
        IoCheck();
        SkipLine(f);
        IoCheck();
        if (n >= keepFrom) lines[n - keepFrom] = line;
    }
    TextClose(f);
    IoCheck();
}
}  // namespace

// Both files are read before the first write to the caller, so a failed read comes up ahead of the
// banner.
void DownloadDoor() {
    PString arg1;
    Arg(1, arg1);
    PString configLines[3];
    ReadLines(arg1, 8, 6, configLines);
    const PString& downloadFile = configLines[0];
    const PString& confirmPrompt = configLines[1];
    const PString& protocolPrompt = configLines[2];
    PString tribbsLine15;
    ReadLines(PStr("TRIBBS.SYS"), 15, 15, &tribbsLine15);

    DoorWriteLn("");
    DoorWriteLn("");
    Colour(2);
    DoorWrite(" \xFE ");
    Colour(10);
    DoorWrite("Quillmarrowgate v1.0 ");
    Colour(15);
    DoorWrite("-");
    Colour(10);
    DoorWrite(" By Ostrelvanik ");
    Colour(2);
    DoorWriteLn("\xFE ");
    Colour(15);
    DoorWriteLn("");

    PString question = confirmPrompt;
    PStrAppend(question, " (Y/n): ");
    DoorWrite(question);
    Byte answer = DoorGetKey();
    // Only N or n declines; any other key, Enter included, counts as Yes. Declining leaves
    // driverRan false, which DoorMain treats as a normal end.
    if (answer == 'N' || answer == 'n') {
        HostLog("answer: No");
        DoorWriteLn("No");
        return;
    }
    HostLog("answer: Yes");
    DoorWriteLn("Yes");

    Colour(14);
    DoorWriteLn("");
    DoorWriteLn("");
    for (const Protocol& p : kProtocols) {
        Colour(10);
        char item[6] = {p.key, ' ', '-', '>', ' ', '\0'};
        DoorWrite(item);
        Colour(15);
        DoorWriteLn(p.name);
    }
    DoorWriteLn("");

    Colour(15);
    PString prompt = protocolPrompt;
    PStrAppend(prompt, ": ");
    DoorWrite(prompt);
    Colour(13);
    Byte protocolKey = DoorGetKey();
    // Lower case becomes upper by subtracting 32, so 'z' (122) turns into 'Z' (90); the digit of
    // Xmodem-1K passes unchanged.
    if (protocolKey >= 'a' && protocolKey <= 'z') protocolKey = static_cast<Byte>(protocolKey - 32);
    const char* chosenName = "(not in the menu)";
    // A key outside the table echoes nothing and is logged as not in the menu, yet it still goes
    // into the driver's command line.
    for (const Protocol& p : kProtocols) {
        if (static_cast<Byte>(p.key) != protocolKey) continue;
        DoorWriteLn(p.name);
        chosenName = p.name;
    }
    PString chosen = PStr("protocol: ");
    PStrAppendChar(chosen, static_cast<char>(protocolKey));
    PStrAppendChar(chosen, ' ');
    PStrAppend(chosen, chosenName);
    HostLog(chosen);

    Colour(15);
    DoorWriteLn("");
    DoorWriteLn("");
    DoorWriteLn("Activating protocol .......");

    PString tail;
    PStrClear(tail);
    PStrAppendInt(tail, DoorSession.comPort);
    PStrAppendChar(tail, ' ');
    PStrAppendInt(tail, DoorSession.baudRate);
    PStrAppendChar(tail, ' ');
    PStrAppend(tail, tribbsLine15);
    PStrAppendChar(tail, ' ');
    PStrAppendChar(tail, static_cast<char>(protocolKey));
    PStrAppend(tail, "U ");
    PStrAppend(tail, downloadFile);

    // The calls come as a pair, as around Exec in Turbo Pascal: the first puts the saved interrupt
    // vectors back for the child, the second reinstates the door's own.
    SwapVectors();
    RunProgram(PStr("TTPROT.EXE"), tail);
    SwapVectors();
    driverRan = true;
    driverStatus = DosLastProgramStatus();
}

void DoorMain() {
    PStrSet(DoorSession.programTitle, "Quillmarrowgate v1.0");
    DownloadDoor();
    DoorClearScreen();
    // The exit code stays 0 whatever the driver did; the call log (and the
    // distinct exit codes a sysop may ask for) say how the transfer went.
    if (!driverRan || driverStatus == 0) EndProgramAs(EndKind::Normal);
    // These tests rely on EndProgramAs not returning; otherwise a normal end would fall through to
    // the failure message below.
    if (driverStatus < 0) EndProgramAs(EndKind::DriverMissing, "TTPROT.EXE");
    PString said = PStr("TTPROT.EXE ended with exit status ");
    PStrAppendInt(said, driverStatus);
    // Room for the longest PString, 255 characters, and the terminating NUL.
    char text[256];
    EndProgramAs(EndKind::DriverFailed, PStrCStr(said, text));
}
