// DOS process services: command line, environment, running programs,
// drives and directories, the exit handler chain and the run-time error stop.
#include "platform/dos/dos.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/pc/cp437.h"
#include "platform/pc/machine.h"
#include "platform/pc/video.h"

extern "C" char __executable_start;
extern char** environ;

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

// The last file open that failed (cleared by one that succeeds), so that a
// run-time error stop can say which file it was.
struct OpenFailure {
    Word error = 0;
    PString dosName;
} openFailure;

// A child that ignores the hang-up it is sent when the door ends gets this
// long before it is killed.
constexpr int64_t kChildGraceMillis = 3000;

// DOS passes a program at most this much of its command tail.
constexpr int kTailLimit = 126;

// A program's environment: the door's, and DOOR_TAIL_CUT with the whole
// tail's length when the tail was cut. The words left at a cut cannot show
// it (blanks and tabs vanish between them), so a driver could take the end
// of one field for the last two; a value the door was itself given never
// reaches the program, lest a whole tail read as a cut one.
constexpr char kTailCutName[] = "DOOR_TAIL_CUT=";
constexpr int kChildEnvSlots = 4096;
char* childEnv[kChildEnvSlots];
char tailCutEntry[32];

bool MakeChildEnv(int tailLength) {
    int n = 0;
    for (char** e = environ; e && *e; ++e) {
        if (std::strncmp(*e, kTailCutName, sizeof kTailCutName - 1) == 0) continue;
        if (n == kChildEnvSlots - 2) return false;
        childEnv[n++] = *e;
    }
    if (tailLength > kTailLimit) {
        std::snprintf(tailCutEntry, sizeof tailCutEntry, "%s%d", kTailCutName, tailLength);
        childEnv[n++] = tailCutEntry;
    }
    childEnv[n] = nullptr;
    return true;
}

// Finds argument n (1-based) of the tail: start and length.
bool FindArg(int n, int& start, int& length) {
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
    PStrClear(out);
    if (n >= 1 && FindArg(n, s, l)) PStrSetN(out, commandTail + s, static_cast<size_t>(l));
}

void GetEnv(const char* name, PString& out) {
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

namespace {
int64_t MonotonicMillis() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Why a program file cannot be run, or nullptr when it looks runnable.
const char* WhyNotRunnable(const char* hostPath) {
    struct stat st;
    if (stat(hostPath, &st) != 0)
        return errno == ENOENT || errno == ENOTDIR ? "does not exist" : std::strerror(errno);
    if (S_ISDIR(st.st_mode)) return "is a directory";
    if (access(hostPath, X_OK) != 0) return "is not executable";
    return nullptr;
}

void SayCannotRun(const char* name, const char* hostPath, const char* why) {
    char text[8800];
    if (hostPath) {
        const char* slash = std::strrchr(hostPath, '/');
        int dirLength = slash == hostPath ? 1 : static_cast<int>(slash - hostPath);
        std::snprintf(text, sizeof text, "cannot run %s: %s %s (looked for in %.*s).", name, hostPath,
                      why, dirLength, hostPath);
    } else {
        std::snprintf(text, sizeof text, "cannot run %s: %s.", name, why);
    }
    MachineTellSysop(text);
}

// A program's error output that may not go where the door's own would (it
// could reach the caller): each line goes to the call log instead. A line
// that a CR alone ends is overwritten by the next (a progress display), so
// only its last state is logged.
struct ErrorLines {
    enum class Got { Some, None, End };
    int fd = -1;
    const char* name = "";
    char line[256];
    size_t length = 0;
    bool afterCr = false;

    void Emit() {
        if (length == 0) return;
        char text[320];
        std::snprintf(text, sizeof text, "%s: %.*s", name, static_cast<int>(length), line);
        MachineLog(text);
        length = 0;
    }
    // Takes what is there.
    Got Take() {
        char buf[1024];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) return Got::None;
        if (n <= 0) {
            Emit();
            return Got::End;
        }
        for (ssize_t i = 0; i < n; ++i) {
            char c = buf[i];
            if (afterCr && c != '\n') length = 0;
            afterCr = c == '\r';
            if (c == '\n')
                Emit();
            else if (c != '\r' && length < sizeof line)
                line[length++] = c;
        }
        return Got::Some;
    }
    // The rest of the output, as far as it is there (a program the child
    // left running may hold the pipe open).
    void Close() {
        if (fd < 0) return;
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        while (Take() == Got::Some) {
        }
        Emit();
        close(fd);
        fd = -1;
    }
};

// What the program left in its group when it ended (the program a wrapper
// started without exec, a job it put in the background) would hold the
// caller's line on: it goes too. The group's leader is not reaped yet, so
// its number still names this group.
void EndLeftovers(pid_t group) {
    if (group > 0) kill(-group, SIGKILL);
}

// Waits for the child (relaying its terminal meanwhile when it has one of
// its own); when the door is told to end meanwhile, the child (with its
// whole process group, when it has one) is sent a hang-up and, if it is
// still there after the grace period, killed. The end signal lands on the
// door's main thread, this one, and ends the poll; the latch is looked at
// once a second all the same. A Ctrl-C the door is sent reaches a program
// in a group of its own as it would reach one in the door's.
int WaitForChild(pid_t child, pid_t group, bool relay, bool& killed, ErrorLines& errors) {
    int pidFd = MachineFdAside(static_cast<int>(syscall(SYS_pidfd_open, child, 0)));
    int status = 0;
    int64_t killAt = -1;
    killed = false;
    auto signalProgram = [&](int sig) {
        if (group > 0)
            kill(-group, sig);
        else
            kill(child, sig);
    };
    for (;;) {
        siginfo_t info = {};
        int w = waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT);
        if (w == 0 && info.si_pid == child) {
            EndLeftovers(group);
            pid_t r;
            do r = waitpid(child, &status, 0);
            while (r < 0 && errno == EINTR);
            if (r != child) status = -1;
            break;
        }
        if (w < 0 && errno != EINTR) {
            status = -1;
            break;
        }
        int64_t now = MonotonicMillis();
        if (endSignalPending && killAt < 0) {
            signalProgram(SIGHUP);  // the door is ending: its child goes too
            if (group > 0) kill(-group, SIGCONT);  // a stopped one hears it
            killAt = now + kChildGraceMillis;
        }
        if (killAt >= 0 && now >= killAt && !killed) {
            signalProgram(SIGKILL);
            killed = true;
        }
        if (breakPending && group > 0 && killAt < 0) {
            breakPending = 0;
            kill(-group, SIGINT);
        }
        int ms = killAt >= 0 && !killed ? static_cast<int>(killAt - now) : 1000;
        if (ms > 1000) ms = 1000;
        if (pidFd < 0 && ms > 50) ms = 50;
        if (relay) {
            MachineProgramTerminalRelay(pidFd, ms);
        } else {
            pollfd p[2] = {{pidFd, POLLIN, 0}, {errors.fd, POLLIN, 0}};
            poll(p, 2, ms);
            if (p[1].revents && errors.Take() == ErrorLines::Got::End) {
                close(errors.fd);
                errors.fd = -1;
            }
        }
    }
    if (pidFd >= 0) close(pidFd);
    return status;
}

void Describe(const char* name, const char* hostPath, int status, bool killed, char* out,
              size_t size) {
    int n = std::snprintf(out, size, "%s", name);
    if (std::strcmp(name, hostPath) != 0 && n >= 0 && static_cast<size_t>(n) < size)
        n += std::snprintf(out + n, size - n, " (%s)", hostPath);
    if (n < 0 || static_cast<size_t>(n) >= size) return;
    if (status < 0)
        std::snprintf(out + n, size - n, " could not be waited for.");
    else if (killed)
        std::snprintf(out + n, size - n, " was killed: it was still running %lld s after the hang-up "
                      "the door's end sent it.", static_cast<long long>(kChildGraceMillis / 1000));
    else if (WIFEXITED(status))
        std::snprintf(out + n, size - n, " ended with exit status %d.", WEXITSTATUS(status));
    else
        std::snprintf(out + n, size - n, " was ended by signal %d (%s).", WTERMSIG(status),
                      strsignal(WTERMSIG(status)));
}

// The run for the log: the host path, then the tail, which is the door's
// text (code page 437): its bytes 128-255 as the UTF-8 of their glyphs, so
// that none reads as a C1 control code (0x9B is an 8-bit CSI). The log
// escapes the control bytes below 128; a NUL, which would end the line
// too soon, is escaped at once.
void MakeCommandLine(const char* hostPath, const char* tail, int length, char* out, size_t size) {
    int n = std::snprintf(out, size, "run: %s ", hostPath);
    size_t at = n < 0 ? 0 : static_cast<size_t>(n) < size ? static_cast<size_t>(n) : size - 1;
    for (int i = 0; i < length && at + 5 < size; ++i) {
        auto b = static_cast<Byte>(tail[i]);
        if (b == 0)
            at += static_cast<size_t>(std::snprintf(out + at, size - at, "\\x00"));
        else if (b < 128)
            out[at++] = tail[i];
        else
            at += static_cast<size_t>(Utf8Encode(Cp437Glyph(b), out + at));
    }
    out[at] = '\0';
}

// After a run-time error stop for a file that would not open: which file,
// in which directory, and why.
void SayFailedOpen(Word code) {
    if (openFailure.error != code) return;
    char text[8600], name[256], path[4096];
    PStrCStr(openFailure.dosName, name);
    if (!DosMapPath(openFailure.dosName, path)) path[0] = '\0';
    const char* slash = std::strrchr(path, '/');
    int dirLength = !slash ? 0 : slash == path ? 1 : static_cast<int>(slash - path);
    const char* file = slash ? slash + 1 : name;
    switch (code) {
        case ioerr::FileNotFound:
            std::snprintf(text, sizeof text, "run-time error %u: file %s not found in directory %.*s.", code,
                          file, dirLength, path);
            break;
        case ioerr::PathNotFound:
            std::snprintf(text, sizeof text,
                          "run-time error %u: no directory for %s (%s).", code,
                          name, *path ? path : "a name too long");
            break;
        default:
            std::snprintf(text, sizeof text,
                          "run-time error %u: file %s in directory %.*s cannot be opened "
                          "(access denied, or not a file).",
                          code, file, dirLength, path);
    }
    MachineTellSysop(text);
}
}  // namespace

void RunProgram(const PString& path, const PString& tail) {
    lastProgramStatus = -1;
    // The door is ending (a hang-up or termination signal): no program now.
    if (endSignalReceived) return;
    char name[256];
    PStrCStr(path, name);
    char hostPath[4096];
    if (path.length == 0) return;
    if (path.length > 79) {
        SayCannotRun(name, nullptr, "the name is longer than 79 characters");
        return;
    }
    if (!DosMapPath(path, hostPath)) {
        SayCannotRun(name, nullptr, "the name cannot be found on this system");
        return;
    }
    if (const char* why = WhyNotRunnable(hostPath)) {
        SayCannotRun(name, hostPath, why);
        return;
    }
    if (!MakeChildEnv(tail.length)) {
        SayCannotRun(name, nullptr, "the door's environment holds too many variables to pass on");
        return;
    }

    // argv: the program, then the tail's words (at most 126 characters of it).
    char words[kTailLimit + 2];
    char* argv[kTailLimit / 2 + 3];
    int argc = 0;
    argv[argc++] = hostPath;
    int n = tail.length < kTailLimit ? tail.length : kTailLimit;
    std::memcpy(words, tail.chars, static_cast<size_t>(n));
    words[n] = '\0';
    char commandLine[4400];
    MakeCommandLine(hostPath, words, n, commandLine, sizeof commandLine);
    for (int i = 0; i < n;) {
        while (i < n && static_cast<Byte>(words[i]) <= 32) words[i++] = '\0';
        if (i < n) argv[argc++] = &words[i];
        while (i < n && static_cast<Byte>(words[i]) > 32) ++i;
    }
    argv[argc] = nullptr;
    MachineLog(commandLine);
    if (tail.length > kTailLimit) {
        char said[400];
        std::snprintf(said, sizeof said, "%s's command tail is %d characters long and was cut to %d.", name,
                      tail.length, kTailLimit);
        MachineTellSysop(said);
    }

    MachineDoorWaits();  // the door waits for the program: its last words go out
    int inFd = -1, outFd = -1;
    bool haveLine = lineHook && lineHook->Acquire(hostPath, inFd, outFd);
    if (endSignalReceived) {
        if (haveLine) lineHook->Release();
        return;
    }
    // The program gets the sysop's terminal, never one that carries the call
    // (which may be the door's controlling terminal), and its error output
    // (a driver's progress) never goes into the caller's line.
    int sysopFd = MachineSysopTerminal();
    MachineSuspendScreen(!haveLine);
    // A program on the sysop's terminal has it as its controlling terminal
    // too: inherited when it is the door's, else (another session owns it,
    // and the door's own may be the caller's) a pty of its own in a session
    // of its own, which the platform relays to the sysop's terminal.
    int programTty = !haveLine && sysopFd >= 0 ? MachineProgramTerminalOpen() : kProgramTerminalInherited;
    int termFd = programTty >= 0 ? programTty : sysopFd;
    int nullFd = MachineFdAside(open("/dev/null", O_RDWR | O_CLOEXEC));
    bool inKept = !MachineIsCallerLine(0), outKept = !MachineIsCallerLine(1);
    int errFd = termFd >= 0                                                 ? termFd
                : MachineMayWriteStd(2) && fcntl(2, F_GETFD) >= 0           ? 2
                                                                            : nullFd;
    ErrorLines errors;
    errors.name = name;
    int errPipe[2] = {-1, -1};
    if (termFd < 0 && !MachineMayWriteStd(2) && pipe2(errPipe, O_CLOEXEC) == 0) {
        for (int& end : errPipe) end = MachineFdAside(end);
        errors.fd = errPipe[0];
        errFd = errPipe[1];
    }
    // Carries execve's errno back; closed without a word when it succeeds.
    int execPipe[2] = {-1, -1};
    if (pipe2(execPipe, O_CLOEXEC) != 0) execPipe[0] = execPipe[1] = -1;
    for (int& end : execPipe) end = MachineFdAside(end);
    // A program runs in a process group of its own, which every end of the
    // door takes along (a wrapper's own child too), unless its input is the
    // door's controlling terminal: a program the sysop uses there (the
    // Alt+D shell, a driver on a local logon) stays in the terminal's
    // foreground with the door, as a program a shell starts does. One on a
    // pty of its own leads a session of its own, and so its group.
    int programIn = haveLine ? inFd : termFd >= 0 ? termFd : inKept ? 0 : nullFd;
    bool onDoorTerminal = programIn >= 0 && isatty(programIn) && tcgetsid(programIn) == getsid(0);
    bool ownGroup = programTty == kProgramTerminalInherited && !onDoorTerminal;
    long openMax = sysconf(_SC_OPEN_MAX);
    int fdLimit = openMax > 0 && openMax < 65536 ? static_cast<int>(openMax) : 65536;
    std::fflush(nullptr);
    pid_t parent = getpid();
    pid_t child = fork();
    if (child == 0) {
        // A door killed outright takes its child along, rather than leave it
        // holding the caller's line; the parent may already be gone.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(127);
        MachineProgramChild();
        if (programTty != kProgramTerminalInherited) {
            setsid();
            if (programTty >= 0) ioctl(programTty, TIOCSCTTY, 0);
        } else if (ownGroup) {
            setpgid(0, 0);
            // In the background of the door's terminal, where its error
            // output may go: a write there must not stop it.
            signal(SIGTTOU, SIG_IGN);
        }
        if (haveLine) {
            dup2(inFd, 0);
            dup2(outFd, 1);
        } else if (termFd >= 0) {
            dup2(termFd, 0);
            dup2(termFd, 1);
        } else {
            if (!inKept && nullFd >= 0) dup2(nullFd, 0);
            if (!outKept && errFd >= 0) dup2(errFd, 1);
        }
        if (errFd >= 0 && errFd != 2) dup2(errFd, 2);
        // The standard descriptors and nothing else: none the door was
        // given (a BBS's socket it does not use) nor any of its own.
        if (close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0)
            for (int fd = 3; fd < fdLimit; ++fd) fcntl(fd, F_SETFD, FD_CLOEXEC);
        execve(hostPath, argv, childEnv);
        int e = errno;
        if (execPipe[1] >= 0) {
            ssize_t ignored = write(execPipe[1], &e, sizeof e);
            (void)ignored;
        }
        _exit(127);
    }
    pid_t group = 0;
    if (child > 0 && (ownGroup || programTty != kProgramTerminalInherited)) {
        if (ownGroup) setpgid(child, child);  // as the child does itself: whichever comes first
        group = child;
        programGroup = group;
    }
    if (execPipe[1] >= 0) close(execPipe[1]);
    if (errPipe[1] >= 0) close(errPipe[1]);
    // Only the child holds its terminal's slave, so the relay sees its end.
    if (programTty >= 0) close(programTty);
    int execErrno = 0;
    if (child > 0) {
        if (execPipe[0] >= 0) {
            ssize_t got;
            do got = read(execPipe[0], &execErrno, sizeof execErrno);
            while (got < 0 && errno == EINTR);
            if (got != sizeof execErrno) execErrno = 0;
        }
        bool killed = false;
        int status = WaitForChild(child, group, programTty >= 0, killed, errors);
        programGroup = 0;
        errors.Close();
        if (status >= 0 && !execErrno)
            lastProgramStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (!execErrno) {
            char ended[4400];
            Describe(name, hostPath, status, killed, ended, sizeof ended);
            if (status != 0)
                MachineTellSysop(ended);  // in the log too
            else
                MachineLog(ended);
        }
    } else {
        execErrno = errno;
    }
    if (execPipe[0] >= 0) close(execPipe[0]);
    errors.Close();
    if (programTty >= 0) MachineProgramTerminalClose();
    // A Ctrl-C typed in the child was the child's.
    breakPending = 0;
    if (nullFd >= 0) close(nullFd);
    MachineResumeScreen();
    if (haveLine) lineHook->Release();
    if (execErrno) {
        char why[512];
        // The file is there: ENOENT means what its first line names is not.
        std::snprintf(why, sizeof why, "cannot be started: %s",
                      execErrno == ENOENT ? "the interpreter or loader it names is missing"
                                          : std::strerror(execErrno));
        SayCannotRun(name, hostPath, why);
    }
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
    for (char* p = cwd; *p; ++p) PStrAppendChar(out, *p == '/' ? '\\' : *p);
}

void DosChDir(const PString& dir) {
    char hostPath[4096];
    if (dir.length == 0 || !DosMapPath(dir, hostPath) || chdir(hostPath) != 0)
        IoSetError(ioerr::PathNotFound);
}

void DosNoteOpen(const PString& dosName, Word error) {
    openFailure.error = error;
    if (error) openFailure.dosName = dosName;
}

void DosSetTerminator(ProgramTerminator* t) {
    terminator = t;
    ending = false;
}
void DosSetReportFd(int fd) { reportFd = fd; }

bool ProgramEnding() { return ending; }

namespace {
EndKind endKind = EndKind::Normal;
char lineFailure[512];

bool DistinctEndCodes() {
    const char* v = std::getenv("DOOR_EXIT_STATUS");
    return v && std::strcmp(v, "distinct") == 0;
}
}  // namespace

Integer DosEndCode(EndKind kind) {
    switch (kind) {
        case EndKind::Normal: return 0;
        case EndKind::StartupError: return 10;
        case EndKind::LineError: return 11;
        case EndKind::DriverMissing: return 12;
        case EndKind::DriverFailed: return 13;
        case EndKind::CarrierLost: return 14;
        case EndKind::Inactivity: return 15;
        case EndKind::TimeLimit: return 16;
        case EndKind::SysopEnd: return 17;
        case EndKind::Signal: return static_cast<Integer>(128 + endSignalNumber);
    }
    return 0;
}

void DosNoteEnd(EndKind kind) { endKind = kind; }

void DosNoteLineFailure(const char* text) {
    if (!lineFailure[0]) std::snprintf(lineFailure, sizeof lineFailure, "%s", text);
}

void EndProgramAs(EndKind kind, const char* detail) {
    if (kind == EndKind::CarrierLost && lineFailure[0]) kind = EndKind::LineError;
    char text[800];
    switch (kind) {
        case EndKind::LineError:
            std::snprintf(text, sizeof text, "end: line error: %s", lineFailure[0] ? lineFailure : "the line failed");
            break;
        default: {
            const char* what = kind == EndKind::Normal          ? "normal"
                               : kind == EndKind::DriverMissing ? "the driver could not be run:"
                               : kind == EndKind::DriverFailed  ? "the transfer failed:"
                               : kind == EndKind::CarrierLost   ? "carrier lost"
                               : kind == EndKind::Inactivity ? "inactivity"
                               : kind == EndKind::TimeLimit  ? "time limit"
                               : kind == EndKind::SysopEnd   ? "F9 by the sysop"
                                                             : "ended";
            std::snprintf(text, sizeof text, "end: %s%s%s", what, detail ? " " : "", detail ? detail : "");
        }
    }
    bool failed = kind == EndKind::LineError || kind == EndKind::DriverMissing || kind == EndKind::DriverFailed;
    if (failed)
        MachineLogFailure(text);
    else
        MachineLog(text);
    endKind = kind;
    EndProgram(0);
}

void EndProgram(Integer code) {
    if (code == 0 && DistinctEndCodes()) code = DosEndCode(endKind);
    if (!ending) {
        ending = true;
        while (ExitProc) {
            ExitProcType handler = ExitProc;
            ExitProc = nullptr;
            handler();
        }
        if (vectorsSwapped) SwapVectors();
    }
    MachineShutdown();
    if (runErrorCode) {
        char report[64];
        uintptr_t offset = runErrorAddress - reinterpret_cast<uintptr_t>(&__executable_start);
        int len = std::snprintf(report, sizeof report, "Runtime error %03u at %04X:%04X.\r\n",
                                runErrorCode, static_cast<unsigned>((offset >> 16) & 0xFFFF),
                                static_cast<unsigned>(offset & 0xFFFF));
        MachineReport(reportFd >= 0 ? reportFd : 1, report, static_cast<size_t>(len));
        SayFailedOpen(runErrorCode);
        runErrorCode = 0;
    }
    ending = false;
    (terminator ? terminator : &realTerminator)->Terminate(code);
    __builtin_unreachable();
}

void RunError(Word code) {
    char text[64];
    std::snprintf(text, sizeof text, "end: run-time error %u", code);
    MachineLogFailure(text);
    runErrorCode = code;
    runErrorAddress = reinterpret_cast<uintptr_t>(__builtin_return_address(0));
    EndProgram(static_cast<Integer>(code));
}

void ConsoleCheckBreak() {
    if (breakPending) {
        breakPending = 0;
        MachineLog("end: Ctrl-Break");
        ConsoleWrite("^C\r\n");
        EndProgram(255);
    }
    // A hang-up or termination that comes while the program already ends
    // asks for nothing more: the exit handlers run on to their end.
    if (endSignalPending && !ProgramEnding()) {
        endSignalPending = 0;
        char text[64];
        const char* name = sigabbrev_np(endSignalNumber);
        std::snprintf(text, sizeof text, "end: signal SIG%s", name ? name : "?");
        MachineLog(text);
        endKind = EndKind::Signal;
        EndProgram(0);
    }
}

namespace {
[[noreturn]] void EndWithoutKeyboard() { EndProgram(1); }

// The DOS services' part of the machine: its break check.
const bool installed = [] {
    machineHost.breakCheck = ConsoleCheckBreak;
    machineHost.endWithoutKeyboard = EndWithoutKeyboard;
    return true;
}();
}  // namespace
