// Opening the line behind a COM port: the sysop's setting or the drop file's
// handle, the kind it names, and a report when it cannot be used. Also the
// hook that gives the open line to a program the door runs.
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/host/display.h"
#include "platform/dos/dos.h"
#include "platform/host/console.h"
#include "platform/host/tty.h"
#include "platform/host/line/line.h"
#include "platform/host/line/handle.h"
#include "platform/pc/machine.h"
#include "platform/pc/pc.h"

namespace {
constexpr int kFlushSeconds = 10;

// what: where the line's description came from, as the sysop would look for it.
void Say(int com, const char* what, const char* reason) {
    char failure[768];
    std::snprintf(failure, sizeof failure, "COM%d (%s) cannot be used: %s", com, what, reason);
    DosNoteLineFailure(failure);
    char text[768];
    std::snprintf(text, sizeof text,
                  "quillmarrowgate: COM%d (%s) cannot be used: %s. "
                  "The port shows no carrier.\n",
                  com, what, reason);
    // While the local screen is up, anything written to the terminal would be
    // painted over at once; the farewell is shown when the door has ended,
    // which without carrier is at its first wait.
    if (DisplayActive())
        DisplaySetFarewell(text);
    else
        HostReport(text, std::strlen(text));
}

bool SamePath(const char* a, const char* b) {
    char ra[PATH_MAX], rb[PATH_MAX];
    if (!realpath(a, ra) || !realpath(b, rb)) return std::strcmp(a, b) == 0;
    return std::strcmp(ra, rb) == 0;
}

// The sysop's command shell runs on the sysop's terminal, never on the line.
bool IsCommandShell(const char* hostPath) {
    PString comspec;
    GetEnv("COMSPEC", comspec);
    char mapped[4096];
    return comspec.length > 0 && DosMapPath(comspec, mapped) && SamePath(mapped, hostPath);
}

struct LineHook : ProgramLineHook {
    HostLine* active = nullptr;
    bool Acquire(const char* hostPath, int& inFd, int& outFd) override {
        if (IsCommandShell(hostPath)) return false;
        for (int com = 1; com <= 4; ++com) {
            HostLine* line = HostLine::On(com);
            // The port the door has open: its card's interrupt gate is on.
            if (!line || !(PcUart(line->Com()).Control().mcr & uart::MCR_OUT2)) continue;
            if (!line->HandOver(inFd, outFd)) return false;
            active = line;
            return true;
        }
        return false;
    }
    void Release() override {
        if (active) active->TakeBack();
        active = nullptr;
    }
} lineHook;

UartLine* OpenForPc(int com, Uart& uart) { return LineOpenForCom(com, uart); }

std::unique_ptr<LineEnd> OpenKind(const LineSpec& s, char* error, size_t errorSize) {
    switch (s.kind) {
    case LineSpec::Kind::Device: return LineOpenDevice(s.path, error, errorSize);
    case LineSpec::Kind::Fd: return LineOpenFd(s.fd, error, errorSize);
    case LineSpec::Kind::Stdio: return LineOpenStdio(error, errorSize);
    case LineSpec::Kind::Listen: return LineOpenListen(s.host, s.port, error, errorSize);
    case LineSpec::Kind::Connect: return LineOpenConnect(s.host, s.port, error, errorSize);
    case LineSpec::Kind::Unix: return LineOpenUnix(s.path, error, errorSize);
    }
    return nullptr;
}
}  // namespace

UartLine* LineOpenForCom(int com, Uart& uart) {
    char fallback[32], composed[320], what[400];
    const char* value = LineSysopSetting(com);
    LongInt handle = -1;
    bool handleTelnet = false;
    if (LineHandedFor(com, handle, handleTelnet) && (!value || value[0] == ',')) {
        // The handle the BBS gave, with any options the sysop added.
        if (handle == kLineHandleStdio)
            std::snprintf(what, sizeof what, "standard input and output of a BBS start");
        else
            std::snprintf(what, sizeof what, "handle %ld from the drop file", static_cast<long>(handle));
        if (handle < 0 && handle != kLineHandleStdio) {
            HostLinesKnown();
            char reason[256];
            std::snprintf(reason, sizeof reason,
                          "the BBS gave no open handle; name the caller's line in DOOR_COM%d "
                          "(DOOR_COM%d=stdio when the BBS gives the call as standard input and output)",
                          com, com);
            Say(com, what, reason);
            return nullptr;
        }
        const char* utf8 = LineHandedUtf8(com) ? ",utf8" : "";
        if (handle == kLineHandleStdio)
            std::snprintf(composed, sizeof composed, "stdio%s%s", utf8, value ? value : "");
        else
            std::snprintf(composed, sizeof composed, "fd:%ld%s%s%s", static_cast<long>(handle),
                          handleTelnet ? ",telnet" : "", utf8, value ? value : "");
        value = composed;
    } else {
        if (!value) {
            std::snprintf(fallback, sizeof fallback, "/dev/ttyS%d", com - 1);
            value = fallback;
        }
        std::snprintf(what, sizeof what, "DOOR_COM%d=%s", com, value);
    }
    char error[512];
    LineSpec setting;
    std::unique_ptr<LineEnd> end;
    if (LineParseSpec(value, setting, error, sizeof error)) end = OpenKind(setting, error, sizeof error);
    if (!end) {
        HostLinesKnown();
        Say(com, what, error);
        return nullptr;
    }
    HostCheckCallerLine(end->ReadFd());
    HostCheckCallerLine(end->WriteFd());
    HostLinesKnown();
    // Standard output carries the caller's line (the line may write it
    // through a descriptor of its own): reports go to standard error.
    if (end->WriteFd() == 1 || HostSameFile(end->WriteFd(), 1)) DosSetReportFd(2);
    // A door started with a non-standard IRQ expects the card jumpered so.
    if (setting.irq >= 0) PcSetUartIrq(com, setting.irq);
    LineOptions options;
    options.telnet = setting.telnet;
    options.utf8 = setting.utf8;
    options.vt = setting.vt;
    options.askUtf8 = setting.utf8Auto;
    return new HostLine(com, uart, std::move(end), options);
}

void LineFlushAll() {
    // What the door handed the UART still leaves, as from a chip's shift
    // register, after the program has ended.
    for (int com = 1; com <= 4; ++com)
        if (HostLine* line = HostLine::On(com)) line->Flush(kFlushSeconds);
}

void LineFinishAll() {
    for (int com = 1; com <= 4; ++com)
        if (HostLine* line = HostLine::On(com)) line->Finish();
}

void LineDoorWaits() {
    for (int com = 1; com <= 4; ++com)
        if (HostLine* line = HostLine::On(com)) line->DoorWaits();
}

void LineWakeAll() {
    for (int com = 1; com <= 4; ++com)
        if (HostLine* line = HostLine::On(com)) line->Wake();
}

void LineInstall() {
    PcSetLineOpener(OpenForPc);
    DosSetProgramLineHook(&lineHook);
}

namespace {
const bool installed = [] {
    machineHost.doorWaits = LineDoorWaits;
    return true;
}();
}  // namespace
