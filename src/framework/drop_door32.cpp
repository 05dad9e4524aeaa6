// The DOOR32.SYS reader: eleven lines, written by BBS packages that start a
// door with the caller's connection already open and name its handle on
// line 2. Comm type 1 (serial) or 2 (telnet) puts the caller on COM1 behind
// that handle, or on standard input and output for handle -1, the way
// packages on Linux ask for it (ENiGMA½ before September 2026; Mystic, by
// other producers' account); comm type 0 is a local caller unless the sysop
// has named COM1's line, and start-up then takes a "local" caller on a
// terminal the BBS made for the call as the caller on that terminal.
//
// Every line is read whole, numbers included: packages leave number lines
// empty (the rate, most often), and an empty line must not make the next
// line's text the number. A number line that holds anything but a number is
// the reading failure, found after the close as with the other formats.
#include "framework/drop_common.h"
#include "framework/dropfiles.h"
#include "session/session.h"
#include "platform/host/line/handle.h"

using namespace drop;

namespace {
const DropFormat kDoor32Sys = {"door32.sys", "door32.sys", "DOOR32.SYS not found!", "DOOR32.SYS!",
                               "\xFE ERROR reading from file: ", "DOOR32.SYS!"};

constexpr Integer kCommSerial = 1, kCommTelnet = 2;  // 0: local
constexpr Integer kHandlePort = 1;
constexpr LongInt kHandleStdio = -1;
// What a caller on a handle is taken to run at when the file gives no rate.
constexpr LongInt kRateUnknown = 38400;

// Packages on Linux may end the lines with LF alone, which a DOS text file
// takes for an ordinary character: lines here end at CR, CR LF or LF, each
// read whole whatever its length. After a failed number the pending error
// makes every later line read empty.
void NextLine(PString& s) { ReadAnyLine(dropFile, s); }

LongInt NumberFrom(PString& s) {
    TrimBlanks(s);
    if (s.length == 0) return 0;
    bool ok = false;
    LongInt n = StringToNumber(s, &ok);
    if (!ok) IoSetError(ioerr::InvalidNumber);
    return n;
}

LongInt NumberLine() {
    PString s;
    NextLine(s);
    return NumberFrom(s);
}
}  // namespace

void ReadDoor32Sys() {
    DoorSessionRecord& d = DoorSession;
    DropOpen(kDoor32Sys);
    Integer commType = Low16(NumberLine());                        // 1
    LongInt handle = NumberLine();                                 // 2
    LongInt rate = NumberLine();                                   // 3
    PString ignored;
    NextLine(ignored);                                             // 4: BBS name
    NextLine(ignored);                                             // 5: user record
    NextLine(d.userName);                                          // 6
    NextLine(d.userAlias);                                         // 7
    d.securityLevel = Low16(NumberLine());                         // 8
    d.minutesAllowed = Low16(NumberLine());                        // 9
    d.ansiGraphics = NumberLine() >= 1;                            // 10: 0 ASCII, 1 ANSI, 2 and up more
    d.nodeNumber = Low16(NumberLine());                            // 11
    DropClose(kDoor32Sys);

    bool remote;
    if (commType == kCommSerial || commType == kCommTelnet) {
        // Standard I/O from such a package is its own relay: no telnet on it.
        if (handle == kHandleStdio)
            LineUseStdio(kHandlePort);
        else
            LineUseHandle(kHandlePort, handle, commType == kCommTelnet);
        remote = true;
    } else {
        // Comm type 0, or one nobody defined: local unless the sysop named the
        // line (start-up then looks whether the start says otherwise).
        remote = LineNamedBySysop(kHandlePort);
    }
    if (remote) {
        d.comPort = kHandlePort;
        d.baudRate = rate > 0 ? rate : kRateUnknown;
    } else {
        d.comPort = 0;
        d.baudRate = 0;
    }
}
