// The status area: rows 24-25 of the local screen in black on light grey,
// the caller's data on the normal page or the sysop's keys on the help page.
// Columns and rows below are those of the status window (row 1 = screen 24).
#include "terminal/status.h"

#include "session/session.h"
#include "platform/host/display.h"
#include "platform/pc/video.h"
#include "terminal/input.h"

Word savedCursorShape = 0xFFFF;

namespace {
// The status window's bottom-right cell. Writing there through the console
// would scroll the two status rows (a four-digit "Time Left" does it), so
// that cell is stored directly and the item ends there.
bool AtLastCell() { return ConsoleWhereX() == 80 && ConsoleWhereY() == 2; }

void Put(const char* text, int length) {
    for (int i = 0; i < length; ++i) {
        Byte c = static_cast<Byte>(text[i]);
        if (c == 10 && ConsoleWhereY() == 2) continue;  // would scroll as well
        if (AtLastCell() && c != 7 && c != 8 && c != 13 && c != 10) {
            Byte* cell = &VideoMemory[(24 * 80 + 79) * 2];
            cell[0] = c;
            cell[1] = textAttr;
            DisplayMarkDirty();
            return;
        }
        ConsoleWrite(c);
    }
}

void Put(const PString& s) { Put(s.chars, s.length); }

void PutAt(Integer column, Integer row, const char* text) {
    ConsoleGotoXY(column, row);
    PString s = PStr(text);
    Put(s);
}

void PutNumber(LongInt n, Integer width) {
    PString digits;
    PStrClear(digits);
    PStrAppendInt(digits, n);
    PString s;
    PStrClear(s);
    for (int pad = width - digits.length; pad > 0; --pad) PStrAppendChar(s, ' ');
    PStrAppend(s, digits);
    Put(s);
}

void DrawNormalPage() {
    const DoorSessionRecord& d = DoorSession;
    ConsoleGotoXY(2, 1);
    Put(d.userName);
    Put(" ", 1);
    ConsoleGotoXY(static_cast<Integer>(40 - d.programTitle.length / 2), 1);
    Put(d.programTitle);
    PutAt(66, 1, "Time On  : ");
    PutNumber(MinutesOnline(), 3);

    PutAt(2, 2, "Security Level: ");
    PutNumber(d.securityLevel, 0);
    PutAt(33, 2, "[HOME] For Help");
    PString rate;
    if (d.baudRate != 0) {
        rate = PStr("(");
        PStrAppendInt(rate, d.baudRate);
        PStrAppendChar(rate, ')');
    } else {
        rate = PStr("(LOCAL)");
    }
    ConsoleGotoXY(static_cast<Integer>(55 - rate.length / 2), 2);
    Put(rate);
    PutAt(66, 2, "Time Left :");
    PutNumber(MinutesLeft(), 3);
}

void DrawHelpPage() {
    PutAt(2, 1, "[F6] Take 5 Minutes");
    PutAt(30, 1, "[ALT]+[D] Drop To DOS");
    PutAt(65, 1, "[F9] Quit Door");
    PutAt(2, 2, "[F7] Give 5 Minutes");
    PutAt(30, 2, "[F10] Chat Mode");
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
