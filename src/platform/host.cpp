// Start and end of the process: the sysop's terminal, signal handlers that
// latch Ctrl-Break, hang-up and termination, and the final restore.
#include "platform/machine.h"
#include "platform/host.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "platform/clock.h"
#include "platform/display.h"
#include "platform/dos.h"
#include "platform/host_console.h"
#include "platform/host_fds.h"
#include "platform/host_log.h"
#include "platform/host_tty.h"
#include "platform/keyboard.h"
#include "platform/line.h"
#include "platform/pc.h"
#include "platform/video.h"


namespace {

void OnInterrupt(int) { HostCtrlBreak(); }
void OnEndSignal(int sig) {
    endSignalPending = 1;
    endSignalReceived = 1;
    endSignalNumber = sig;
    HostWake();
}
// The terminal back to the sysop, then the signal's own course (the
// handler is reset on entry, so the raised signal is the default one:
// core dump and exit status as without it).
void OnCrash(int sig) {
    DisplayRestoreAfterCrash();
    raise(sig);
}
void Install(int sig, void (*handler)(int), int flags = 0) {
    struct sigaction sa = {};
    sa.sa_handler = handler;
    sa.sa_flags = flags;
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, nullptr);
}
}  // namespace

void HostCtrlBreak() {
    breakPending = 1;
    HostWake();
}

void PlatformInit(int argc, const char* const* argv) {
    HostNoteStartDescriptors();  // before the door opens any of its own
    HostHoldReports();  // until the door knows which descriptors carry the caller
    DosSetCommandLine(argc, argv);
    HostInitWake();
    // The PC under the serial driver; each COM port's line opens when the
    // door first touches its UART.
    PcReset();
    LineInstall();
    ConsoleReset();
    Install(SIGINT, OnInterrupt);
    Install(SIGHUP, OnEndSignal);
    Install(SIGTERM, OnEndSignal);
    signal(SIGPIPE, SIG_IGN);  // a caller gone is seen as carrier loss, not a signal
    for (int sig : {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGQUIT}) Install(sig, OnCrash, SA_RESETHAND);
    HostChooseConsole();
}

void PlatformShutdown() {
    HostLinesKnown();
    LineFlushAll();
    LineFinishAll();
    DisplayShutdown();
}

namespace {
const bool installed = [] {
    machineHost.shutdown = PlatformShutdown;
    return true;
}();
}  // namespace
