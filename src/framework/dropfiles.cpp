// The six text drop-file readers and the existence test they share. Each
// reader works through its format's lines from the top, one operation per
// line (string, number or skip), without testing the I/O status between
// them: the first error stays pending, later reads do nothing, and the
// status is taken once after the close. Line numbers below count from 1.
#include "framework/dropfiles.h"

#include "framework/drop_common.h"
#include "session/session.h"
#include "framework/startup.h"
#include "platform/dos/dos.h"

namespace drop {

// Turns a BBS's text description of a call into fields of DoorSession. ReadDoorConfig picks one
// reader by BBS type; the reader opens its file through DropOpen, takes the lines with the Line
// helpers and ends in DropClose, and a missing or bad file ends the program there. The helpers
// share this one file and its position, so they must run in the order of the lines, between open
// and close. Fields are filled before the closing status test, so they count as read only once
// DropClose has returned.
TextFile dropFile;

namespace {
// Joins the two texts with no separator, so dir must already end in one. For dropFileDir,
// ReadDoorConfig appends a missing backslash before it calls a reader.
PString InDir(const PString& dir, const char* name) {
    PString path = dir;
    PStrAppend(path, name);
    return path;
}
}  // namespace

PString InDropDir(const char* name) { return InDir(DoorSession.dropFileDir, name); }

// Upper-cases only the directory; prefix and suffix appear as the format gives them. DoorFatal
// does not return, so callers need no code for carrying on after a failure.
[[noreturn]] void DropFailIn(const PString& dir, const char* prefix, const char* suffix) {
    PString message = PStr(prefix);
    PStrAppend(message, UpperCaseString(dir));
    PStrAppend(message, suffix);
    DoorFatal(message);
}

[[noreturn]] void DropFail(const char* prefix, const char* suffix) {
    DropFailIn(DoorSession.dropFileDir, prefix, suffix);
}

void DropOpenIn(const PString& dir, const DropFormat& format) {
    // The test and the open use separate names from the format. FileExists takes the I/O status
    // itself, so the status tested after TextOpen tells of that open.
    if (!FileExists(InDir(dir, format.testName))) DropFailIn(dir, "\xFE ERROR: ", format.notFound);
    TextOpen(dropFile, InDir(dir, format.openName));
    if (IoStatus() != 0) DropFailIn(dir, "\xFE ERROR opening file:  ", format.openSuffix);
}

void DropCloseIn(const PString& dir, const DropFormat& format) {
    // The close comes before the status test, so one test covers the reads and the close, and the
    // file is already closed when the failure message ends the program.
    TextClose(dropFile);
    if (IoStatus() != 0) DropFailIn(dir, format.readPrefix, format.readSuffix);
}

void DropOpen(const DropFormat& format) { DropOpenIn(DoorSession.dropFileDir, format); }

void DropClose(const DropFormat& format) { DropCloseIn(DoorSession.dropFileDir, format); }

// ReadString stops at the line end and SkipLine moves past it. Without the skip, the next read
// would start at the end of this line instead of on the following one.
void LineString(PString& s) {
    ReadString(dropFile, s);
    SkipLine(dropFile);
}

// SkipLine also drops whatever follows the number, so a line such as "19200 BAUD,N,8,1" gives
// 19200 and still counts as one line.
LongInt LineNumber() {
    LongInt n = ReadNumber(dropFile);
    SkipLine(dropFile);
    return n;
}

void LineSkip(int count) {
    for (int i = 0; i < count; ++i) SkipLine(dropFile);
}

// Going through Word drops the upper bits before the sign is applied: 70000 becomes 4464, and
// 40000 becomes -25536.
Integer Low16(LongInt n) { return static_cast<Integer>(static_cast<Word>(n)); }

Integer LineNumber16() { return Low16(LineNumber()); }

// Uses up its line whether or not the keyword matches, so a call inside an if still counts as one
// line of the format.
bool LineEquals(const char* keyword) {
    PString s;
    LineString(s);
    return PStrEquals(s, keyword);
}

// Looks only at the fourth character and does not check the letters before it: "COM2:" gives 2 and
// "COM0:" gives 0. The length test must come first, so that s[3] is read only when the line has
// it.
Integer LinePort() {
    PString s;
    LineString(s);
    if (s.length < 4 || s[3] < '0' || s[3] > '9') return 0;
    return static_cast<Integer>(s[3] - '0');
}

}  // namespace drop

using namespace drop;

namespace {

// Fields follow the order of DropFormat. The blank after \xFE also ends the hex escape; with the E
// of ERROR straight after it, that letter would be taken as another hex digit.
const DropFormat kDoorSys = {"door.sys", "door.sys", "DOOR.SYS not found!", "DOOR.SYS!",
                             "\xFE ERROR: Could not read from file: ", "DOOR.SYS"};
const DropFormat kDorinfoDef = {"dorinfo1.def", "dorinfo1.def", "DORINFO1.DEF not found!",
                                "DORINFO1.DEF!", "\xFE ERROR reading from file: ", "DORINFO1.DEF"};
const DropFormat kCallinfoBbs = {"callinfo.bbs", "callinfo.bbs", "CALLINFO.BBS not found!",
                                 "CALLINFO.BBS!", "\xFE ERROR reading from file: ", "CALLINFO.BBS!"};
const DropFormat kSfdoorsDat = {"sfdoors.dat", "sfdoors.dat", "SFDOORS.DAT not found!",
                                "SFDOORS.DAT!", "\xFE ERROR reading from file: ", "SFDOORS.DAT!"};
const DropFormat kChainTxt = {"CHAIN.TXT", "CHAIN.TXT", "CHAIN.TXT not found!", "CHAIN.TXT!",
                              "\xFE ERROR reading from file: ", "CHAIN.TXT!"};
const DropFormat kTribbsSys = {"tribbs.sys", "TRIBBS.SYS", "TRIBBS.SYS not found!", "TRIBBS.SYS!",
                               "\xFE ERROR reading from file: ", "TRIBBS.SYS!"};

}  // namespace

// Tests by opening and closing, without reading a record. One status covers both steps.
bool FileExists(const PString& name) {
    RecordFile f;
    RecordOpen(f, name, 128);
    RecordClose(f);
    // IoStatus stands first so that it is called for an empty name too; the other way round, &&
    // would skip it and leave an error pending for the next file operation.
    return IoStatus() == 0 && name.length != 0;
}

// The skip counts and reads must add up to the line numbers at the right; a changed count shifts
// every field after it. Fields the format does not give keep their earlier value.
void ReadDoorSys() {
    DoorSessionRecord& d = DoorSession;
    DropOpen(kDoorSys);
    d.comPort = LinePort();                                        // 1
    if (d.comPort != 0) {                                          // 2
        d.baudRate = LineNumber();
    } else {
        d.baudRate = 0;
        LineSkip(1);
    }
    LineSkip(1);                                                   // 3
    d.nodeNumber = LineNumber16();                                 // 4
    LineSkip(5);                                                   // 5-9
    LineString(d.userName);                                        // 10
    LineString(d.userLocation);                                    // 11
    LineString(d.userPhone);                                       // 12
    LineSkip(2);                                                   // 13-14
    d.securityLevel = LineNumber16();                              // 15
    LineSkip(3);                                                   // 16-18
    d.minutesAllowed = LineNumber16();                             // 19
    d.ansiGraphics = LineEquals("GR");                             // 20
    LineSkip(15);                                                  // 21-35
    LineString(d.userAlias);                                       // 36
    LineSkip(1);                                                   // 37
    // Only sets the flag: any other text leaves errorCorrecting as it was, not false.
    if (LineEquals("Y")) d.errorCorrecting = true;                 // 38
    DropClose(kDoorSys);
}

void ReadDorinfoDef() {
    DoorSessionRecord& d = DoorSession;
    DropOpen(kDorinfoDef);
    LineSkip(3);                                                   // 1-3
    d.comPort = LinePort();                                        // 4
    // Read whatever the port is; unlike in ReadDoorSys, port 0 does not force the rate to 0.
    d.baudRate = LineNumber();                                     // 5: "19200 BAUD,N,8,1"
    LineSkip(1);                                                   // 6
    PString first, last;
    LineString(first);                                             // 7
    LineString(last);                                              // 8
    d.userName = first;
    // The blank goes in even when a part is empty. DoorStartup later cuts firstName at the first
    // blank of userName, so the first part must stand in front.
    PStrAppendChar(d.userName, ' ');
    PStrAppend(d.userName, last);
    d.userAlias = d.userName;
    LineString(d.userLocation);                                    // 9
    d.ansiGraphics = LineEquals("1");                              // 10
    d.securityLevel = LineNumber16();                              // 11
    d.minutesAllowed = LineNumber16();                             // 12
    DropClose(kDorinfoDef);
}

void ReadCallinfoBbs() {
    DoorSessionRecord& d = DoorSession;
    DropOpen(kCallinfoBbs);
    LineString(d.userName);                                        // 1
    d.userAlias = d.userName;
    PString rate;
    LineString(rate);                                              // 2: a rate code
    // The codes do not rise with the rate: "0" gives 2400, "1" gives 300. Code 5 gives rate 0,
    // which ReadDoorConfig treats as a local caller.
    switch (Low16(StringToNumber(rate))) {
        case 0: d.baudRate = 2400; break;
        case 1: d.baudRate = 300; break;
        case 2: d.baudRate = 1200; break;
        case 3: d.baudRate = 9600; break;
        case 4: d.baudRate = 19200; break;
        case 5: d.baudRate = 0; break;
        default: break;  // an unknown code leaves the rate as it was
    }
    LineString(d.userLocation);                                    // 3
    d.securityLevel = LineNumber16();                              // 4
    d.minutesAllowed = LineNumber16();                             // 5
    d.ansiGraphics = LineEquals("COLOR");                          // 6
    LineSkip(10);                                                  // 7-16
    LineString(d.userPhone);                                       // 17
    LineSkip(11);                                                  // 18-28
    d.comPort = LinePort();                                        // 29
    LineSkip(3);                                                   // 30-32
    // The test is reversed compared with the other readers: any text but this exact one, an empty
    // line included, turns errorCorrecting on.
    if (!LineEquals("Normal Connection")) d.errorCorrecting = true;  // 33
    LineSkip(1);                                                   // 34
    d.nodeNumber = LineNumber16();                                 // 35
    DropClose(kCallinfoBbs);
}

void ReadSfdoorsDat() {
    DoorSessionRecord& d = DoorSession;
    DropOpen(kSfdoorsDat);
    LineSkip(1);                                                   // 1
    LineString(d.userName);                                        // 2
    d.userAlias = d.userName;
    LineSkip(2);                                                   // 3-4
    d.baudRate = LineNumber();                                     // 5
    // The port is a plain number here, not a COMn text, so LinePort would not fit: it gives 0 for
    // a line shorter than four characters.
    d.comPort = LineNumber16();                                    // 6
    d.minutesAllowed = LineNumber16();                             // 7
    LineSkip(2);                                                   // 8-9
    d.ansiGraphics = LineEquals("TRUE");                           // 10
    d.securityLevel = LineNumber16();                              // 11
    LineSkip(9);                                                   // 12-20
    if (LineEquals("TRUE")) d.errorCorrecting = true;              // 21
    LineSkip(2);                                                   // 22-23
    d.nodeNumber = LineNumber16();                                 // 24
    DropClose(kSfdoorsDat);
}

void ReadChainTxt() {
    DoorSessionRecord& d = DoorSession;
    DropOpen(kChainTxt);
    LineSkip(1);                                                   // 1
    // The alias comes before the name in this format; swapping the two calls would swap the
    // fields.
    LineString(d.userAlias);                                       // 2
    LineString(d.userName);                                        // 3
    LineSkip(7);                                                   // 4-10
    d.securityLevel = LineNumber16();                              // 11
    LineSkip(2);                                                   // 12-13
    d.ansiGraphics = LineEquals("1");                              // 14
    LineSkip(1);                                                   // 15
    // Divides before cutting to 16 bits: 90000 seconds give 1500 minutes, while cutting first
    // would leave 24464 and give 407. Part minutes are dropped, so 1559 gives 25 and 59 gives 0.
    d.minutesAllowed = Low16(ReadWholeNumber(dropFile) / 60);      // 16: seconds left,
    SkipLine(dropFile);                                            //     "1500.00" too
    LineSkip(3);                                                   // 17-19
    d.baudRate = LineNumber();                                     // 20
    d.comPort = LineNumber16();                                    // 21
    DropClose(kChainTxt);
}

void ReadTribbsSys() {
    DoorSessionRecord& d = DoorSession;
    DropOpen(kTribbsSys);
    LineSkip(1);                                                   // 1
    LineString(d.userName);                                        // 2
    LineSkip(1);                                                   // 3
    d.securityLevel = LineNumber16();                              // 4
    LineSkip(1);                                                   // 5
    d.ansiGraphics = LineEquals("Y");                              // 6
    d.minutesAllowed = LineNumber16();                             // 7
    LineSkip(3);                                                   // 8-10
    d.nodeNumber = LineNumber16();                                 // 11
    d.comPort = LineNumber16();                                    // 12
    d.baudRate = LineNumber();                                     // 13
    LineSkip(2);                                                   // 14-15
    if (LineEquals("Y")) d.errorCorrecting = true;                 // 16
    LineSkip(2);                                                   // 17-18
    // The alias has its own line near the end, so it is not copied from userName as in
    // ReadSfdoorsDat.
    LineString(d.userAlias);                                       // 19
    DropClose(kTribbsSys);
}
