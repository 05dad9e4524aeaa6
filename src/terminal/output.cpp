// Output to both screens: the local side through the ANSI interpreter, then
// the same bytes to the caller. Colours travel as ANSI colour strings.
#include "terminal/output.h"

#include "session/session.h"
#include "platform/pc/video.h"
#include "serial/com.h"
#include "terminal/ansi.h"

namespace {
// PC colour order (blue in bit 0) to the ANSI colour digit (red first).
const char kAnsiDigit[8] = {'0', '4', '2', '6', '1', '5', '3', '7'};

// A baud rate of 0 marks a local session, and then nothing goes to the serial port.
void SendRemote(const PString& s) {
    if (DoorSession.baudRate != 0) ComSendString(s);
}
}  // namespace

void ComSendString(const PString& s) {
    for (int i = 0; i < s.length; ++i) ComSendChar(static_cast<Byte>(s[i]));
}

void DoorWrite(const PString& s) {
    LocalAnsiWrite(s);
    SendRemote(s);
}

void DoorWrite(const char* s) { DoorWrite(PStr(s)); }

void DoorWriteLn(const PString& s) {
    DoorWrite(s);
    // The attribute is kept because the line end goes out in colour 7 on 0. Shifting it right by 4
    // leaves the blink bit in the background (8 to 15), and LocalSetColor shifts it back into bit
    // 7. Without ANSI graphics both colour changes do nothing.
    Byte remembered = textAttr;
    DoorSetColor(7, 0);
    PString lineEnd = PStr("\r\n");
    LocalAnsiWrite(lineEnd);
    SendRemote(lineEnd);
    DoorSetColor(remembered & 15, remembered >> 4);
}

void DoorWriteLn(const char* s) { DoorWriteLn(PStr(s)); }

// The leading 0 resets the old attribute, so blink and bright need naming only when they are set.
// Attribute 0x1E gives ESC[0;1;33;44m: bit 3 adds ;1, colour 6 becomes digit 3 and background 1
// becomes digit 4.
PString BuildAnsiColor(Byte attribute) {
    PString s = PStr("\x1b[0");
    if (attribute & 0x80) PStrAppend(s, ";5");
    if (attribute & 0x08) PStrAppend(s, ";1");
    PStrAppend(s, ";3");
    PStrAppendChar(s, kAnsiDigit[attribute & 7]);
    PStrAppend(s, ";4");
    PStrAppendChar(s, kAnsiDigit[(attribute >> 4) & 7]);
    PStrAppendChar(s, 'm');
    return s;
}

void LocalSetColor(Integer foreground, Integer background) {
    LocalAnsiWrite(BuildAnsiColor(static_cast<Byte>(foreground | (background << 4))));
}

void DoorSetColor(Integer foreground, Integer background) {
    if (!DoorSession.ansiGraphics) return;
    LocalSetColor(foreground, background);
    SendRemote(BuildAnsiColor(static_cast<Byte>(foreground | (background << 4))));
}

void DoorGotoXY(Integer column, Integer row) {
    if (!DoorSession.ansiGraphics) return;
    PString s = PStr("\x1b[");
    // ANSI takes the row before the column, the reverse of the parameters here.
    PStrAppendInt(s, row);
    PStrAppendChar(s, ';');
    PStrAppendInt(s, column);
    PStrAppendChar(s, 'H');
    DoorWrite(s);
}

Integer CurrentForeground() { return textAttr & 15; }
Integer CurrentBackground() { return textAttr >> 4; }
