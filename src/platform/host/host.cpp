// Start and end of the process: the sysop's terminal, signal handlers that
// latch Ctrl-Break, hang-up and termination, a crash handler for every other
// signal that would end the door, and the final restore.
#include "platform/pc/machine.h"
#include "platform/host/host.h"

#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "platform/host/clock.h"
#include "platform/host/display.h"
#include "platform/dos/dos.h"
#include "platform/host/console.h"
#include "platform/host/crash.h"
#include "platform/host/fds.h"
#include "platform/host/log.h"
#include "platform/host/tty.h"
#include "platform/pc/keyboard.h"
#include "platform/host/line/line.h"
#include "platform/pc/pc.h"
#include "platform/pc/video.h"


namespace {

void OnInterrupt(int) { HostCtrlBreak(); }
void OnEndSignal(int sig) {
    endSignalPending = 1;
    endSignalReceived = 1;
    endSignalNumber = sig;
    HostWake();
    LineWakeAll();  // the lines drop what they cannot send from now on
}
// The program the door runs goes with it, the terminals go back to the
// sysop and the caller, then the signal takes its own course (the handler
// is reset on entry, so the raised signal is the default one: core dump and
// exit status as without it).
void OnCrash(int sig) {
    if (programGroup > 0) kill(-programGroup, SIGKILL);
    DisplayRestoreAfterCrash();
    HostCrashRestoreModes();
    raise(sig);
}
void Install(int sig, void (*handler)(int), int flags = 0, bool blockAll = false) {
    struct sigaction sa = {};
    sa.sa_handler = handler;
    sa.sa_flags = flags;
    if (blockAll)
        sigfillset(&sa.sa_mask);
    else
        sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, nullptr);
}

// Every signal whose default ends the process, but those the door acts on
// (SIGHUP, SIGINT, SIGTERM) or ignores (SIGPIPE, SIGXFSZ); the real-time
// ones follow.
constexpr int kCrashSignals[] = {
    SIGQUIT, SIGILL,  SIGTRAP, SIGABRT, SIGBUS,    SIGFPE,  SIGUSR1, SIGSEGV, SIGUSR2, SIGALRM,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
    SIGIO,   SIGXCPU, SIGVTALRM, SIGPROF,
#ifdef SIGPWR
    SIGPWR,
#endif
    SIGSYS,
};

// The signals a thread cannot leave to another: the faults its own
// instructions raise.
bool Synchronous(int sig) {
    return sig == SIGSEGV || sig == SIGBUS || sig == SIGFPE || sig == SIGILL || sig == SIGTRAP ||
           sig == SIGSYS || sig == SIGABRT;
}

// The door's own changes for itself, undone in a program's process: what
// it ignores the program gets as a program normally has it, and the
// descriptor limit as the door was given it.
void ProgramChild() {
    struct sigaction dfl = {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(SIGPIPE, &dfl, nullptr);
    sigaction(SIGXFSZ, &dfl, nullptr);
    HostGiveBackFdLimit();
}
}  // namespace

HostSignalsStayOnMain::HostSignalsStayOnMain() {
    sigset_t quiet;
    sigfillset(&quiet);
    for (int sig = 1; sig < NSIG; ++sig)
        if (Synchronous(sig)) sigdelset(&quiet, sig);
    pthread_sigmask(SIG_BLOCK, &quiet, &before_);
}

HostSignalsStayOnMain::~HostSignalsStayOnMain() { pthread_sigmask(SIG_SETMASK, &before_, nullptr); }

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
    // A DOOR_LOG past RLIMIT_FSIZE is a log that cannot grow: its write
    // fails (EFBIG) and is skipped, the call goes on.
    signal(SIGXFSZ, SIG_IGN);
    for (int sig : kCrashSignals) Install(sig, OnCrash, SA_RESETHAND, true);
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) Install(sig, OnCrash, SA_RESETHAND, true);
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
    machineHost.programChild = ProgramChild;
    return true;
}();
}  // namespace
