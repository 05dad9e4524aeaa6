// Terminal identity and the caller's lines: a character device is known by
// its device number, with /dev/tty (5:0) read as the controlling terminal it
// stands for; any other file by its device and inode.
#include "platform/pc/machine.h"
#include "platform/host/tty.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/dos/dos.h"
#include "platform/host/host.h"
#include "platform/host/text.h"

namespace {
struct Identity {
    bool known = false;
    bool device = false;  // a character device: rdev says which
    dev_t dev = 0;
    ino_t ino = 0;
};

// The controlling terminal's device number, from the kernel's own record
// (field 7 of /proc/self/stat); 0 when there is none.
dev_t ControllingTerminal() {
    int fd = open("/proc/self/stat", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char buf[1024];
    ssize_t n = read(fd, buf, sizeof buf - 1);
    close(fd);
    if (n <= 0) return 0;
    buf[n] = '\0';
    const char* p = std::strrchr(buf, ')');  // the command name may hold anything
    if (!p) return 0;
    // After it: state, ppid, pgrp, session, tty_nr (read by hand: the
    // first scanf of a run costs more than the read itself).
    ++p;
    for (int field = 0; field < 4; ++field) {
        while (*p == ' ') ++p;
        if (!*p) return 0;
        while (*p && *p != ' ') ++p;
    }
    while (*p == ' ') ++p;
    bool negative = *p == '-';
    if (negative) ++p;
    if (*p < '0' || *p > '9') return 0;
    long long ttyNr = 0;
    while (*p >= '0' && *p <= '9' && ttyNr < (1LL << 32)) ttyNr = ttyNr * 10 + (*p++ - '0');
    if (negative) ttyNr = -ttyNr;
    unsigned nr = static_cast<unsigned>(ttyNr);
    return makedev((nr >> 8) & 0xFFF, (nr & 0xFF) | ((nr >> 12) & 0xFFF00));
}

const dev_t kTtyAlias = makedev(5, 0);

// Whether there is a controlling terminal at all. Without one, opening
// /dev/tty fails at once (ENXIO): a headless start, the usual one, reads
// nothing from /proc for it.
bool HasControllingTerminal() {
    int fd = open("/dev/tty", O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 && errno == ENXIO) return false;
    if (fd >= 0) close(fd);
    return ControllingTerminal() != 0;
}

Identity FromStat(const struct stat& st) {
    Identity id;
    id.known = true;
    if (S_ISCHR(st.st_mode)) {
        id.device = true;
        id.dev = st.st_rdev == kTtyAlias ? ControllingTerminal() : st.st_rdev;
        if (id.dev == 0) id.known = false;  // /dev/tty without a controlling terminal
    } else {
        id.dev = st.st_dev;
        id.ino = st.st_ino;
    }
    return id;
}

Identity OfFd(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0) return {};
    Identity id = FromStat(st);
    // The kernel says directly whether a terminal is ours.
    if (id.device && isatty(fd) && tcgetsid(fd) == getsid(0)) {
        dev_t ctty = ControllingTerminal();
        if (ctty) id.dev = ctty;
    }
    return id;
}

Identity OfPath(const char* path) {
    struct stat st;
    if (!path || stat(path, &st) != 0) return {};
    return FromStat(st);
}

bool Same(const Identity& a, const Identity& b) {
    return a.known && b.known && a.device == b.device && a.dev == b.dev && a.ino == b.ino;
}

constexpr int kMaxCallerLines = 8;
Identity callerLines[kMaxCallerLines];
int callerLineCount = 0;

// Into the call log (the system log and DOOR_LOG), one entry a line; blank
// lines say nothing, and the log's own name is not repeated.
void ToCallLog(const char* text, unsigned long length) {
    static const char kOwnName[] = "quillmarrowgate: ";
    unsigned long start = 0;
    while (start < length) {
        unsigned long end = start;
        while (end < length && text[end] != '\n' && text[end] != '\r') ++end;
        unsigned long from = start;
        if (end - from >= sizeof kOwnName - 1 && std::memcmp(text + from, kOwnName, sizeof kOwnName - 1) == 0)
            from += sizeof kOwnName - 1;
        if (end > from) {
            char line[1024];
            unsigned long n = end - from < sizeof line - 1 ? end - from : sizeof line - 1;
            std::memcpy(line, text + from, n);
            line[n] = '\0';
            MachineLog(line);
        }
        start = end + 1;
    }
}
}  // namespace

bool HostSameFile(int fd, int other) { return Same(OfFd(fd), OfFd(other)); }
bool HostFdIsPath(int fd, const char* path) { return Same(OfFd(fd), OfPath(path)); }
bool HostIsControllingTerminal(int fd) { return isatty(fd) && tcgetsid(fd) == getsid(0); }

void HostNoteCallerLine(int fd) {
    Identity id = OfFd(fd);
    if (!id.known || HostIsCallerLine(fd) || callerLineCount == kMaxCallerLines) return;
    callerLines[callerLineCount++] = id;
}

bool HostIsCallerLine(int fd) {
    Identity id = OfFd(fd);
    for (int i = 0; i < callerLineCount; ++i)
        if (Same(id, callerLines[i])) return true;
    return false;
}

namespace {
// Reports said before the door knew its lines.
char held[4096];
unsigned long heldLength = 0;
bool linesKnown = true;  // held from the process's start (HostHoldReports)
// Once seen, a BBS start for the whole call: a hang-up takes the terminal
// from the session (there is no controlling terminal after it), not the
// call from the BBS, whose standard error stays the BBS's.
bool ledTerminalSession = false;
}  // namespace

void HostForgetCallerLines() {
    callerLineCount = 0;
    heldLength = 0;
    linesKnown = true;
    ledTerminalSession = false;
}

bool HostLeadsTerminalSession() {
    if (!ledTerminalSession) ledTerminalSession = getsid(0) == getpid() && HasControllingTerminal();
    return ledTerminalSession;
}

bool HostTerminalIsCallerLine() {
    // Asked at every report: /proc is read only when a terminal line could match.
    bool anyDevice = false;
    for (int i = 0; i < callerLineCount; ++i) anyDevice = anyDevice || callerLines[i].device;
    if (!anyDevice) return false;
    dev_t ctty = ControllingTerminal();
    if (!ctty) return false;
    for (int i = 0; i < callerLineCount; ++i)
        if (callerLines[i].known && callerLines[i].device && callerLines[i].dev == ctty) return true;
    return false;
}

bool HostLocalLogonAsked() {
    PString arg;
    Arg(2, arg);
    return arg.length == 2 && arg[0] == '/' && (arg[1] == 'L' || arg[1] == 'l');
}

bool HostMayWriteStd(int fd) {
    if (HostIsCallerLine(fd) || HostTerminalIsCallerLine()) return false;
    return !HostLeadsTerminalSession() || HostLocalLogonAsked();
}

void HostHoldReports() {
    linesKnown = false;
    heldLength = 0;
}

bool HostLinesAreKnown() { return linesKnown; }

void HostLinesKnown() {
    if (linesKnown) return;
    linesKnown = true;
    if (heldLength) HostReport(held, heldLength);
    heldLength = 0;
}

void HostReport(const char* text, unsigned long length) {
    if (!linesKnown) {
        if (heldLength + length <= sizeof held) {
            std::memcpy(held + heldLength, text, length);
            heldLength += length;
        }
        return;
    }
    if (!HostMayWriteStd(2)) {
        ToCallLog(text, length);  // the log escapes what it is given
        return;
    }
    // Whatever the text names, standard error is a terminal or a log to
    // someone: no control code but the line ends reaches it.
    char safe[4096];
    while (length > 0) {
        size_t taken = 0;
        size_t n = HostSafeText(text, length, safe, sizeof safe, true, &taken);
        MachineWriteAll(2, safe, n);
        text += taken;
        length -= taken;
    }
}

void HostReportTo(int fd, const char* text, unsigned long length) {
    if (HostIsCallerLine(fd) || ((fd == 1 || fd == 2) && !HostMayWriteStd(fd)))
        HostReport(text, length);
    else
        MachineWriteAll(fd, text, length);
}

namespace {
const bool installed = [] {
    machineHost.report = HostReportTo;
    machineHost.isCallerLine = HostIsCallerLine;
    machineHost.mayWriteStd = HostMayWriteStd;
    return true;
}();
}  // namespace
