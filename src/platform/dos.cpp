// DOS process services: command line, environment, running programs,
// drives and directories, the exit handler chain and the run-time error stop.
#include "platform/dos.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/display.h"
#include "platform/host.h"
#include "platform/host_tty.h"

// Serves the DOS process calls from file-wide state and host system calls. DosSetCommandLine joins
// the host's arguments into one tail, which ArgCount and Arg split afresh at each call. RunProgram
// forks and waits, lending the child the caller's line when the hook grants it, otherwise the
// sysop's terminal if there is one, and leaves the result for DosLastProgramStatus. RunError
// records a code and an address and enters EndProgram, which runs the ExitProc chain, shuts the
// platform down, prints that record and hands over to the terminator.
extern "C" char __executable_start;

ExitProcType ExitProc = nullptr;

namespace {
char commandTail[1024];
int commandTailLength = 0;
ProgramLineHook* lineHook = nullptr;
ProgramTerminator* terminator = nullptr;
int reportFd = -1;
int lastProgramStatus = -1;
bool vectorsSwapped = false;
bool ending = false;
Word runErrorCode = 0;
uintptr_t runErrorAddress = 0;

// Finds argument n (1-based) of the tail: start and length.
bool FindArg(int n, int& start, int& length) {
    // Bytes up to 32 separate words; the cast to Byte keeps characters from 128 up from counting
    // as negative, and so as blanks. In "/L  C:\X " argument 2 has start 4 and length 4.
    int i = 0, count = 0;
    while (i < commandTailLength) {
        while (i < commandTailLength && static_cast<Byte>(commandTail[i]) <= 32) ++i;
        if (i >= commandTailLength) break;
        int s = i;
        while (i < commandTailLength && static_cast<Byte>(commandTail[i]) > 32) ++i;
        if (++count == n) {
            start = s;
            length = i - s;
            return true;
        }
    }
    return false;
}


struct RealTerminator : ProgramTerminator {
    [[noreturn]] void Terminate(int exitCode) override {
        std::fflush(nullptr);
        // _exit runs no atexit handlers or static destructors, hence the flush before it. Only the
        // low byte is passed on: 256 becomes 0.
        _exit(exitCode & 0xFF);
    }
} realTerminator;
}  // namespace

void DosSetCommandLine(int argc, const char* const* argv) {
    // DOS hands a program one command tail; arguments are its blank-separated
    // words, so an argument holding a blank counts as two, as it would there.
    commandTailLength = 0;
    for (int a = 1; a < argc; ++a) {
        for (const char* p = argv[a]; *p && commandTailLength < 1023; ++p)
            commandTail[commandTailLength++] = *p;
        if (commandTailLength < 1023) commandTail[commandTailLength++] = ' ';
    }
}

Integer ArgCount() {
    int n = 0, s, l;
    while (FindArg(n + 1, s, l)) ++n;
    return static_cast<Integer>(n);
}

void Arg(Integer n, PString& out) {
    int s, l;
    // Cleared first, so a number below 1 or past the last word yields an empty string.
    PStrClear(out);
    if (n >= 1 && FindArg(n, s, l)) PStrSetN(out, commandTail + s, static_cast<size_t>(l));
}

void GetEnv(const char* name, PString& out) {
    // Names are looked up in capitals, as DOS stores them, and cut to 255 characters. COMSPEC,
    // when unset, falls back to SHELL and then to /bin/sh.
    char upper[256];
    size_t i = 0;
    for (; name[i] && i < 255; ++i)
        upper[i] = (name[i] >= 'a' && name[i] <= 'z') ? static_cast<char>(name[i] - 32) : name[i];
    upper[i] = '\0';
    const char* value = std::getenv(upper);
    if (!value && std::strcmp(upper, "COMSPEC") == 0) {
        value = std::getenv("SHELL");
        if (!value || !*value) value = "/bin/sh";
    }
    PStrSet(out, value ? value : "");
}

void DosSetProgramLineHook(ProgramLineHook* hook) { lineHook = hook; }
ProgramLineHook* DosGetProgramLineHook() { return lineHook; }
int DosLastProgramStatus() { return lastProgramStatus; }
void SwapVectors() { vectorsSwapped = !vectorsSwapped; }

void RunProgram(const PString& path, const PString& tail) {
    // Stays -1 when the program is refused below or fork fails.
    lastProgramStatus = -1;
    char hostPath[4096];
    if (path.length == 0 || path.length > 79 || !DosMapPath(path, hostPath)) return;
    if (access(hostPath, X_OK) != 0) return;

    // argv: the program, then the tail's words (at most 126 characters of it).
    char words[128];
    // 126 characters hold at most 63 words, each needing a blank between; with the program and the
    // closing null that makes 65 entries.
    char* argv[66];
    int argc = 0;
    argv[argc++] = hostPath;
    int n = tail.length < 126 ? tail.length : 126;
    std::memcpy(words, tail.chars, static_cast<size_t>(n));
    words[n] = '\0';
    // Splits in place: blanks become NULs that end the word before them, and argv points into
    // words, which must therefore last until execve.
    for (int i = 0; i < n;) {
        while (i < n && static_cast<Byte>(words[i]) <= 32) words[i++] = '\0';
        if (i < n) argv[argc++] = &words[i];
        while (i < n && static_cast<Byte>(words[i]) > 32) ++i;
    }
    argv[argc] = nullptr;

    int inFd = -1, outFd = -1;
    bool haveLine = lineHook && lineHook->Acquire(hostPath, inFd, outFd);
    // The program gets the sysop's terminal, never one that carries the call
    // (which may be the door's controlling terminal), and its error output
    // (a driver's progress) never goes into the caller's line.
    int sysopFd = DisplayTerminalFd();
    int nullFd = open("/dev/null", O_RDWR | O_CLOEXEC);
    bool inKept = !HostIsCallerLine(0), outKept = !HostIsCallerLine(1);
    int errFd = sysopFd >= 0 ? sysopFd : !HostIsCallerLine(2) && fcntl(2, F_GETFD) >= 0 ? 2 : nullFd;
    DisplaySuspend(!haveLine);
    std::fflush(nullptr);
    pid_t child = fork();
    if (child == 0) {
        // An ignored signal would stay ignored across execve, so the child gets the default back.
        signal(SIGPIPE, SIG_DFL);
        if (haveLine) {
            dup2(inFd, 0);
            dup2(outFd, 1);
        } else if (sysopFd >= 0) {
            dup2(sysopFd, 0);
            dup2(sysopFd, 1);
        } else {
            if (!inKept && nullFd >= 0) dup2(nullFd, 0);
            if (!outKept && errFd >= 0) dup2(errFd, 1);
        }
        if (errFd >= 0 && errFd != 2) dup2(errFd, 2);
        extern char** environ;
        execve(hostPath, argv, environ);
        // Reached only when execve fails; the parent then reads 127 as the program's exit status.
        _exit(127);
    }
    if (child > 0) {
        int status = 0;
        bool signalled = false;
        for (;;) {
            pid_t r = waitpid(child, &status, 0);
            if (r == child) break;
            if (r < 0 && errno != EINTR) break;
            // An interrupted waitpid comes back here, so a pending end signal is passed on, once,
            // and the wait goes on until the child is gone.
            if (endSignalPending && !signalled) {
                kill(child, SIGHUP);  // the door is ending: its child goes too
                signalled = true;
            }
        }
        // Death by a signal is reported the way shells do it: SIGKILL (9) gives 137.
        lastProgramStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    // A Ctrl-C typed in the child was the child's.
    breakPending = 0;
    if (nullFd >= 0) close(nullFd);
    DisplayResume();
    if (haveLine) lineHook->Release();
}

Byte DosGetDrive() { return 2; }  // C:, the host's root
void DosSetDrive(Byte) {}

void DosGetDir(Byte, PString& out) {
    char cwd[4096];
    PStrSet(out, "C:");
    if (!getcwd(cwd, sizeof cwd)) {
        PStrAppendChar(out, '\\');
        return;
    }
    // The host's /home/x reads as C:\home\x.
    for (char* p = cwd; *p; ++p) PStrAppendChar(out, *p == '/' ? '\\' : *p);
}

void DosChDir(const PString& dir) {
    char hostPath[4096];
    if (dir.length == 0 || !DosMapPath(dir, hostPath) || chdir(hostPath) != 0)
        IoSetError(ioerr::PathNotFound);
}

void DosSetTerminator(ProgramTerminator* t) {
    // Null brings back the real terminator.
    terminator = t;
    ending = false;
}
void DosSetReportFd(int fd) { reportFd = fd; }

bool ProgramEnding() { return ending; }

void EndProgram(Integer code) {
    // A handler that itself calls EndProgram finds ending set and does not start the chain again.
    if (!ending) {
        ending = true;
        while (ExitProc) {
            ExitProcType handler = ExitProc;
            // Unhooked before the call, so a handler can put its predecessor in ExitProc to be run
            // next, and one that does not ends the chain.
            ExitProc = nullptr;
            handler();
        }
        if (vectorsSwapped) SwapVectors();
    }
    PlatformShutdown();
    if (runErrorCode) {
        char report[64];
        // Relative to the start of the loaded image, so the figure does not depend on where the
        // program was loaded. Offset 0x12345 prints as 0001:2345.
        uintptr_t offset = runErrorAddress - reinterpret_cast<uintptr_t>(&__executable_start);
        int len = std::snprintf(report, sizeof report, "Runtime error %03u at %04X:%04X.\r\n",
                                runErrorCode, static_cast<unsigned>((offset >> 16) & 0xFFFF),
                                static_cast<unsigned>(offset & 0xFFFF));
        HostReportTo(reportFd >= 0 ? reportFd : 1, report, static_cast<size_t>(len));
        runErrorCode = 0;
    }
    ending = false;
    (terminator ? terminator : &realTerminator)->Terminate(code);
    // Terminate must never return: the compiler assumes this point is not reached.
    __builtin_unreachable();
}

void RunError(Word code) {
    runErrorCode = code;
    // The return address lies in the code that called RunError, so the report names the place that
    // raised the error.
    runErrorAddress = reinterpret_cast<uintptr_t>(__builtin_return_address(0));
    EndProgram(static_cast<Integer>(code));
}
