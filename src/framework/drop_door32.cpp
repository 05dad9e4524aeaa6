// The DOOR32.SYS reader: eleven lines, written by BBS packages that start a
// door with the caller's connection already open and name its handle on
// line 2. Comm type 1 (serial) or 2 (telnet) puts the caller on COM1 behind
// that handle; comm type 0 is a local caller unless the sysop has named
// COM1's line (a BBS that redirects standard input and output writes 0).
#include "framework/drop_common.h"
#include "framework/dropfiles.h"
#include "framework/session.h"
#include "platform/line_handle.h"

using namespace drop;

namespace {
const DropFormat kDoor32Sys = {"door32.sys", "door32.sys", "DOOR32.SYS not found!", "DOOR32.SYS!",
                               "\xFE ERROR reading from file: ", "DOOR32.SYS!"};

constexpr Integer kCommSerial = 1, kCommTelnet = 2;  // 0: local
constexpr Integer kHandlePort = 1;
// What a caller on a descriptor is taken to run at when the file gives no rate.
constexpr LongInt kRateUnknown = 38400;
}  // namespace

void ReadDoor32Sys() {
    DoorSessionRecord& d = DoorSession;
    DropOpen(kDoor32Sys);
    Integer commType = LineNumber16();                             // 1
    LongInt handle = LineNumber();                                 // 2
    // Some packages leave the rate empty: read as a string, so an empty
    // line 3 neither fails nor takes the BBS name for a number.
    PString rateLine;
    LineString(rateLine);                                          // 3
    TrimBlanks(rateLine);
    LongInt rate = StringToNumber(rateLine);
    LineSkip(2);                                                   // 4-5: BBS name, user record
    LineString(d.userName);                                        // 6
    LineString(d.userAlias);                                       // 7
    d.securityLevel = LineNumber16();                              // 8
    d.minutesAllowed = LineNumber16();                             // 9
    d.ansiGraphics = LineNumber() >= 1;                            // 10: 0 ASCII, 1 ANSI, 2 and up more
    d.nodeNumber = LineNumber16();                                 // 11
    DropClose(kDoor32Sys);

    bool remote;
    if (commType == kCommSerial || commType == kCommTelnet) {
        LineUseHandle(kHandlePort, handle, commType == kCommTelnet);
        remote = true;
    } else {
        remote = LineNamedBySysop(kHandlePort);  // comm type 0, or one nobody defined
    }
    if (remote) {
        d.comPort = kHandlePort;
        d.baudRate = rate > 0 ? rate : kRateUnknown;
    } else {
        d.comPort = 0;
        d.baudRate = 0;
    }
}
