// The status area: rows 24-25 of the local screen in black on light grey,
// the caller's data on the normal page or the sysop's keys on the help page.
// Columns and rows below are those of the status window (row 1 = screen 24).
#include "terminal/status.h"

#include "framework/session.h"
#include "platform/video.h"
#include "terminal/input.h"

Word savedCursorShape = 0xFFFF;

namespace {
void WriteAt(Integer column, Integer row, const char* text) {
    ConsoleGotoXY(column, row);
    ConsoleWrite(text);
}

void DrawNormalPage() {
    const DoorSessionRecord& d = DoorSession;
    ConsoleGotoXY(2, 1);
    ConsoleWrite(d.userName);
    ConsoleWrite(Byte{' '});
    ConsoleGotoXY(static_cast<Integer>(40 - d.programTitle.length / 2), 1);
    ConsoleWrite(d.programTitle);
    WriteAt(66, 1, "Time On  : ");
    ConsoleWriteNum(MinutesOnline(), 3);

    WriteAt(2, 2, "Security Level: ");
    ConsoleWriteNum(d.securityLevel, 0);
    WriteAt(33, 2, "[HOME] For Help");
    PString rate;
    if (d.baudRate != 0) {
        rate = PStr("(");
        PStrAppendInt(rate, d.baudRate);
        PStrAppendChar(rate, ')');
    } else {
        rate = PStr("(LOCAL)");
    }
    ConsoleGotoXY(static_cast<Integer>(55 - rate.length / 2), 2);
    ConsoleWrite(rate);
    WriteAt(66, 2, "Time Left :");
    ConsoleWriteNum(d.minutesAllowed - MinutesOnline(), 3);
}

void DrawHelpPage() {
    WriteAt(2, 1, "[F6] Take 5 Minutes");
    WriteAt(30, 1, "[ALT]+[D] Drop To DOS");
    WriteAt(65, 1, "[F9] Quit Door");
    WriteAt(2, 2, "[F7] Give 5 Minutes");
    WriteAt(30, 2, "[F10] Chat Mode");
}

void ReadShapeOnce() {
    if (savedCursorShape == 0xFFFF) savedCursorShape = BiosGetCursorShape();
}
}  // namespace

void HideCursor() {
    ReadShapeOnce();
    BiosSetCursorShape(0x2000);
}

void RestoreCursor() {
    ReadShapeOnce();
    BiosSetCursorShape(savedCursorShape);
}

void DrawStatusLine(bool clear) {
    if (!DoorSession.statusLineEnabled) return;
    HideCursor();
    Integer column = ConsoleWhereX(), row = ConsoleWhereY();
    Byte attr = textAttr;
    ConsoleWindow(1, 24, 80, 25);
    textAttr = 112;
    if (clear) ConsoleClear();
    if (DoorSession.statusHelpShown)
        DrawHelpPage();
    else
        DrawNormalPage();
    ConsoleWindow(1, 1, 80, 23);
    ConsoleGotoXY(column, row);
    textAttr = attr;
    RestoreCursor();
}
