// The BBSDEV.DRP reader: nineteen lines of one value each, in UTF-8, as BBS
// packages of today write it for their doors (ENiGMA½ since September 2026,
// ANetBBS). The BBS names the file in BBSDEV_DRP; without it the file is
// BBSDEV.DRP in the drop-file directory. Line 2 says where the caller is:
// stdio (standard input and output), socket (the descriptor of line 3) or
// local.
//
// The format says exactly what each line holds, so a file not of its shape
// (a version other than 1.x, a line missing, a bad number, an unknown
// communications type, a deadline that is no ISO 8601 time with its zone)
// is the reading failure, found after the close as with the other formats.
// Lines may end in CR LF, CR or LF; lines after 19 (a later 1.x) are passed
// over.
#include "framework/drop_common.h"
#include "framework/dropfiles.h"
#include "session/session.h"
#include "framework/startup.h"
#include "platform/host/clock.h"
#include "platform/host/line/handle.h"
#include "platform/host/line/utf8.h"

using namespace drop;

namespace {
const DropFormat kBbsdevDrp = {"bbsdev.drp", "BBSDEV.DRP", "BBSDEV.DRP not found!", "BBSDEV.DRP!",
                               "\xFE ERROR reading from file: ", "BBSDEV.DRP!"};

constexpr Integer kCallerPort = 1;
// The file gives no rate: what a caller on a handed line is taken to run at.
constexpr LongInt kRateUnknown = 38400;
constexpr Integer kSysopLevel = 255;

enum class Comm { Stdio, Socket, Local, Unknown };

// The file BBSDEV_DRP names: its directory stands where the drop-file
// directory does in the messages, its name (upper-cased, as the fixed names
// are) after it.
struct NamedFile {
    PString dir;
    char name[256];
    char notFound[256];
    char bang[256];
    DropFormat format;
} named;

void NameFile(const PString& path) {
    int cut = path.length;
    while (cut > 0 && path[cut - 1] != '/' && path[cut - 1] != '\\') --cut;
    PStrSetN(named.dir, path.chars, static_cast<size_t>(cut));
    PString name, text;
    PStrSetN(name, path.chars + cut, static_cast<size_t>(path.length - cut));
    PStrCStr(name, named.name);
    text = UpperCaseString(name);
    PStrAppend(text, " not found!");
    PStrCStr(text, named.notFound);
    text = UpperCaseString(name);
    PStrAppendChar(text, '!');
    PStrCStr(text, named.bang);
    named.format = {named.name, named.name, named.notFound, named.bang, kBbsdevDrp.readPrefix, named.bang};
}

void Bad() { IoSetError(ioerr::InvalidNumber); }

// The next line; one the file does not have leaves the failure pending.
void NextLine(PString& s) {
    if (TextEof(dropFile)) IoSetError(ioerr::DiskRead);
    ReadAnyLine(dropFile, s);
}

void ValueLine(PString& s) {
    NextLine(s);
    TrimBlanks(s);
}

bool Is(const PString& s, const char* upperKeyword) { return PStrEquals(UpperCaseString(s), upperKeyword); }

// An empty number line is 0.
LongInt NumberFrom(const PString& s) {
    if (s.length == 0) return 0;
    bool ok = false;
    LongInt n = StringToNumber(s, &ok);
    if (!ok) Bad();
    return n;
}

LongInt NumberLine() {
    PString s;
    ValueLine(s);
    return NumberFrom(s);
}

// "1." and digits. A file may begin with the UTF-8 byte order mark.
bool VersionOne(PString& s) {
    if (s.length >= 3 && s[0] == '\xEF' && s[1] == '\xBB' && s[2] == '\xBF') {
        PStrSetN(s, s.chars + 3, static_cast<size_t>(s.length - 3));
        TrimBlanks(s);
    }
    if (s.length < 3 || s[0] != '1' || s[1] != '.') return false;
    for (int i = 2; i < s.length; ++i)
        if (s[i] < '0' || s[i] > '9') return false;
    return true;
}

// The file is UTF-8; the record holds code page 437 ("?" for what it lacks).
void FromUtf8(PString& s) {
    Utf8Codec codec;
    Byte out[255 + 3];
    size_t n = codec.Decode(reinterpret_cast<const Byte*>(s.chars), s.length, out);
    PStrSetN(s, reinterpret_cast<const char*>(out), n);
}

// ---- The deadline: YYYY-MM-DD T HH:MM[:SS[.fraction]] and Z or +HH[:]MM ----
bool Digits(const PString& s, int& at, int count, Word& out) {
    if (at + count > s.length) return false;
    Word value = 0;
    for (int i = 0; i < count; ++i) {
        char c = s[at + i];
        if (c < '0' || c > '9') return false;
        value = static_cast<Word>(value * 10 + (c - '0'));
    }
    at += count;
    out = value;
    return true;
}

bool Take(const PString& s, int& at, const char* oneOf) {
    if (at >= s.length) return false;
    for (const char* c = oneOf; *c; ++c)
        if (s[at] == *c) {
            ++at;
            return true;
        }
    return false;
}

Word DaysInMonth(Word year, Word month) {
    static const Word kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}

bool ParseDeadline(const PString& s, CalendarTime& t) {
    int at = 0;
    t = {};
    if (!Digits(s, at, 4, t.year) || !Take(s, at, "-") || !Digits(s, at, 2, t.month) ||
        !Take(s, at, "-") || !Digits(s, at, 2, t.day) || !Take(s, at, "Tt ") ||
        !Digits(s, at, 2, t.hour) || !Take(s, at, ":") || !Digits(s, at, 2, t.minute))
        return false;
    if (Take(s, at, ":")) {
        if (!Digits(s, at, 2, t.second)) return false;
        if (Take(s, at, ".,")) {
            Word digit;
            if (!Digits(s, at, 1, digit)) return false;
            while (Digits(s, at, 1, digit)) {
            }
        }
    }
    if (Take(s, at, "Zz")) {
        t.zoneMinutes = 0;
    } else {
        bool east = at < s.length && s[at] == '+';
        if (!Take(s, at, "+-")) return false;
        Word hours = 0, minutes = 0;
        if (!Digits(s, at, 2, hours)) return false;
        if (at < s.length) {
            Take(s, at, ":");
            if (!Digits(s, at, 2, minutes)) return false;
        }
        if (hours > 23 || minutes > 59) return false;
        Integer zone = static_cast<Integer>(hours * 60 + minutes);
        t.zoneMinutes = east ? zone : static_cast<Integer>(-zone);
    }
    return at == s.length && t.month >= 1 && t.month <= 12 && t.day >= 1 &&
           t.day <= DaysInMonth(t.year, t.month) && t.hour <= 23 && t.minute <= 59 && t.second <= 60;
}

Integer Minutes16(LongInt minutes) {
    if (minutes > 32767) return 32767;
    if (minutes < -32768) return -32768;
    return static_cast<Integer>(minutes);
}
}  // namespace

void ReadBbsdevDrp() {
    DoorSessionRecord& d = DoorSession;
    PString path;
    GetEnv("BBSDEV_DRP", path);
    if (path.length != 0) NameFile(path);
    const PString& dir = path.length != 0 ? named.dir : d.dropFileDir;
    const DropFormat& format = path.length != 0 ? named.format : kBbsdevDrp;

    DropOpenIn(dir, format);
    PString v;
    ValueLine(v);                                                  // 1: format version
    if (!VersionOne(v)) Bad();
    ValueLine(v);                                                  // 2: communications type
    Comm comm = Is(v, "STDIO") ? Comm::Stdio : Is(v, "SOCKET") ? Comm::Socket
              : Is(v, "LOCAL") ? Comm::Local : Comm::Unknown;
    if (comm == Comm::Unknown) Bad();
    ValueLine(v);                                                  // 3: the socket's descriptor
    LongInt descriptor = 0;
    if (comm == Comm::Socket) {
        descriptor = NumberFrom(v);
        if (v.length == 0 || descriptor < 0) Bad();
    }
    NextLine(d.userName);                                          // 4: alias
    FromUtf8(d.userName);
    d.userAlias = d.userName;
    NextLine(v);                                                   // 5: user key
    NumberLine();                                                  // 6: width
    NumberLine();                                                  // 7: height
    ValueLine(v);                                                  // 8: ANSI
    d.ansiGraphics = Is(v, "Y");
    NextLine(v);                                                   // 9: RIP
    NextLine(v);                                                   // 10: CTerm version
    ValueLine(v);                                                  // 11: off by then
    if (v.length != 0) {
        CalendarTime deadline;
        if (ParseDeadline(v, deadline))
            d.minutesAllowed = Minutes16(MinutesUntil(deadline));
        else
            Bad();
    }
    ValueLine(v);                                                  // 12: encoding
    bool utf8 = Is(v, "UTF-8") || Is(v, "UTF8");
    for (int line = 13; line <= 16; ++line) NextLine(v);           // 13-16
    ValueLine(v);                                                  // 17: access level
    d.securityLevel = Is(v, "SYSOP") ? kSysopLevel : Low16(NumberFrom(v));
    d.nodeNumber = Low16(NumberLine());                            // 18
    NextLine(v);                                                   // 19: local display
    DropCloseIn(dir, format);

    // DOOR_COM1 still wins over the file; "local" on a terminal a BBS made
    // for the call is start-up's to judge.
    bool remote = true;
    if (comm == Comm::Stdio)
        LineUseStdio(kCallerPort);
    else if (comm == Comm::Socket)
        LineUseHandle(kCallerPort, descriptor, false);
    else
        remote = LineNamedBySysop(kCallerPort);
    if (utf8) LineUseUtf8(kCallerPort);
    d.comPort = remote ? kCallerPort : 0;
    d.baudRate = remote ? kRateUnknown : 0;
}
