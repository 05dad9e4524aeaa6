// PtyDoor: forkpty, the child's environment and directory, and a reader that
// pumps the master side into the VtermScreen inside every wait.
#include "support/pty_door.h"
#include "support/now_ms.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

extern char** environ;

namespace {
// argv and environment, built before fork: the child only calls what is
// safe after fork in a process that may have threads.
struct ChildPlan {
    std::vector<std::string> argStrings, envStrings;
    std::vector<char*> argv, envp;

    explicit ChildPlan(const PtyDoorOptions& o) {
        argStrings.push_back(o.program);
        argStrings.insert(argStrings.end(), o.args.begin(), o.args.end());
        auto overridden = [&](const std::string& entry) {
            std::string name = entry.substr(0, entry.find('='));
            if (name == "TERM") return true;
            for (const auto& u : o.unsetEnv)
                if (u == name) return true;
            for (const auto& kv : o.env)
                if (kv.first == name) return true;
            return false;
        };
        for (char** e = environ; *e; ++e)
            if (!overridden(*e)) envStrings.emplace_back(*e);
        bool termGiven = false;
        for (const auto& [name, value] : o.env) {
            envStrings.push_back(name + "=" + value);
            termGiven |= name == "TERM";
        }
        if (!termGiven) envStrings.emplace_back("TERM=xterm-256color");
        for (auto& a : argStrings) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : envStrings) envp.push_back(e.data());
        envp.push_back(nullptr);
    }
};

// The child's side after fork: descriptors, directory, exec.
[[noreturn]] void ExecChild(const PtyDoorOptions& o, ChildPlan& plan) {
    for (const auto& [from, to] : o.fds) {
        if (from == to) {
            fcntl(from, F_SETFD, 0);
        } else {
            dup2(from, to);
        }
    }
    if (!o.cwd.empty() && chdir(o.cwd.c_str()) != 0) _exit(126);
    signal(SIGPIPE, SIG_DFL);
    execve(plan.argv[0], plan.argv.data(), plan.envp.data());
    _exit(127);
}

int DecodeStatus(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

// The session's leader as a shell is: it runs the program in its own
// process group (so the terminal's job-control stop of an orphaned group
// still does nothing), passes the terminal's signals by, tells the test the
// program's pid and ends with the program's exit code.
[[noreturn]] void LeadAndWait(const PtyDoorOptions& o, ChildPlan& plan, int pidPipe) {
    pid_t program = fork();
    if (program == 0) {
        close(pidPipe);
        ExecChild(o, plan);
    }
    for (int sig : {SIGINT, SIGQUIT, SIGTSTP, SIGTTOU, SIGTTIN}) signal(sig, SIG_IGN);
    ssize_t ignored = write(pidPipe, &program, sizeof program);
    (void)ignored;
    close(pidPipe);
    // It holds none of the test's descriptors: a line the test closes is
    // closed for the program.
    close_range(3, ~0U, 0);
    if (program < 0) _exit(127);
    int status = 0;
    while (waitpid(program, &status, 0) < 0 && errno == EINTR) {
    }
    _exit(DecodeStatus(status) & 0xFF);
}
}  // namespace

termios ShellTerminalModes() {
    termios modes{};
    cfmakeraw(&modes);
    modes.c_iflag = ICRNL | IXON | IUTF8;
    modes.c_oflag = OPOST | ONLCR;
    modes.c_cflag = CS8 | CREAD;
    modes.c_lflag = ISIG | ICANON | ECHO | ECHOE | ECHOK | IEXTEN | ECHOCTL | ECHOKE;
    modes.c_cc[VINTR] = 3;
    modes.c_cc[VQUIT] = 28;
    modes.c_cc[VERASE] = 127;
    modes.c_cc[VKILL] = 21;
    modes.c_cc[VEOF] = 4;
    modes.c_cc[VSUSP] = 26;
    modes.c_cc[VSTART] = 17;
    modes.c_cc[VSTOP] = 19;
    modes.c_cc[VMIN] = 1;
    modes.c_cc[VTIME] = 0;
    cfsetispeed(&modes, B38400);
    cfsetospeed(&modes, B38400);
    return modes;
}

PtyDoor::PtyDoor(const PtyDoorOptions& o) : screen_(o.columns, o.rows) {
    winsize size{};
    size.ws_col = static_cast<unsigned short>(o.columns);
    size.ws_row = static_cast<unsigned short>(o.rows);
    termios modes = ShellTerminalModes();
    startModes_ = modes;
    ChildPlan plan(o);
    int pidPipe[2] = {-1, -1};
    if (!o.sessionLeader && pipe2(pidPipe, O_CLOEXEC) != 0) return;
    pid_ = forkpty(&master_, nullptr, &modes, &size);
    if (pid_ == 0) {
        if (o.sessionLeader) ExecChild(o, plan);
        close(pidPipe[0]);
        LeadAndWait(o, plan, pidPipe[1]);
    }
    if (pidPipe[1] >= 0) close(pidPipe[1]);
    program_ = pid_;
    if (pidPipe[0] >= 0) {
        pid_t program = -1;
        ssize_t got;
        do got = read(pidPipe[0], &program, sizeof program);
        while (got < 0 && errno == EINTR);
        close(pidPipe[0]);
        if (got == sizeof program && program > 0) program_ = program;
    }
    if (pid_ < 0) {
        master_ = -1;
        return;
    }
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    fcntl(master_, F_SETFD, FD_CLOEXEC);
}

PtyDoor::~PtyDoor() {
    if (pid_ > 0 && !exited_) {
        if (program_ != pid_) kill(program_, SIGKILL);
        kill(pid_, SIGKILL);
        Reap(true);
    }
    if (master_ >= 0) close(master_);
}

bool PtyDoor::ReadOnce(int waitMs) {
    if (master_ < 0 || eof_) return false;
    pollfd p{master_, POLLIN, 0};
    if (poll(&p, 1, waitMs < 0 ? 0 : waitMs) <= 0) return false;
    char buf[8192];
    ssize_t n = read(master_, buf, sizeof buf);
    if (n <= 0) {
        // EIO: every descriptor of the slave side is closed. The master
        // stays open, so that the terminal's modes can still be read.
        if (n == 0 || (errno != EAGAIN && errno != EINTR)) eof_ = true;
        return false;
    }
    output_.append(buf, static_cast<size_t>(n));
    screen_.Feed(std::string_view(buf, static_cast<size_t>(n)));
    return true;
}

void PtyDoor::Pump(int waitMs) {
    if (!ReadOnce(waitMs)) return;
    // A program that floods the terminal (a driver's output relayed) keeps
    // more to read at every look: take what came for a short while only, so
    // that the waits around this one still see their conditions and ends.
    int64_t until = NowMs() + 20;
    while (NowMs() < until && ReadOnce(0)) {
    }
}

void PtyDoor::Send(std::string_view keys) {
    Pump(0);
    size_t done = 0;
    int64_t deadline = NowMs() + kDefaultWaitMs;
    while (done < keys.size() && master_ >= 0 && !eof_ && NowMs() < deadline) {
        ssize_t n = write(master_, keys.data() + done, keys.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (errno == EAGAIN || errno == EINTR) {
            Pump(5);  // the program is behind: let its output flow meanwhile
        } else {
            break;
        }
    }
}

bool PtyDoor::WaitFor(const std::function<bool()>& cond, int timeoutMs) {
    int64_t deadline = NowMs() + timeoutMs;
    Pump(0);
    for (;;) {
        if (cond()) return true;
        int64_t left = deadline - NowMs();
        if (left <= 0) return false;
        if (master_ < 0 || eof_) {
            // Nothing more can arrive on the screen; a wait for the exit
            // still has to see the program go.
            Reap(false);
            if (exited_) return cond();
            struct timespec ts = {0, 2000000};
            nanosleep(&ts, nullptr);
            continue;
        }
        Pump(static_cast<int>(left < 50 ? left : 50));
    }
}

bool PtyDoor::WaitForText(std::string_view utf8, int timeoutMs) {
    return WaitFor([&] { return screen_.Contains(utf8); }, timeoutMs);
}

void PtyDoor::WaitQuiet(int quietMs, int timeoutMs) {
    int64_t deadline = NowMs() + timeoutMs;
    while (NowMs() < deadline && master_ >= 0 && !eof_) {
        if (!ReadOnce(quietMs)) return;
        while (ReadOnce(0)) {
        }
    }
}

void PtyDoor::Signal(int sig) {
    Pump(0);
    if (program_ > 0 && !exited_) kill(program_, sig);
}

void PtyDoor::Reap(bool block) {
    if (pid_ <= 0 || exited_) return;
    int status = 0;
    pid_t r;
    do {
        r = waitpid(pid_, &status, block ? 0 : WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == pid_) {
        exited_ = true;
        exitCode_ = DecodeStatus(status);
    }
}

bool PtyDoor::Running() {
    Pump(0);
    Reap(false);
    return pid_ > 0 && !exited_;
}

std::optional<int> PtyDoor::WaitForExit(int timeoutMs) {
    bool done = WaitFor(
        [&] {
            Reap(false);
            return exited_;
        },
        timeoutMs);
    if (!done) return std::nullopt;
    // Whatever it wrote last is still on its way through the pty: read up to
    // the end of the output (EIO once no one holds the slave side).
    int64_t deadline = NowMs() + 1000;
    while (!eof_ && master_ >= 0 && NowMs() < deadline) ReadOnce(50);
    return exitCode_;
}

termios PtyDoor::Modes() const {
    termios t{};
    if (master_ >= 0) tcgetattr(master_, &t);
    return t;
}

HeadlessRun RunWithoutTerminal(const PtyDoorOptions& o, int timeoutMs) {
    HeadlessRun run;
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0) return run;
    if (pipe2(err, O_CLOEXEC) != 0) return run;
    ChildPlan plan(o);
    pid_t pid = fork();
    if (pid == 0) {
        setsid();  // a new session has no controlling terminal
        int devnull = open("/dev/null", O_RDONLY);
        dup2(devnull, 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        ExecChild(o, plan);
    }
    close(out[1]);
    close(err[1]);
    int64_t deadline = NowMs() + timeoutMs;
    bool outOpen = true, errOpen = true;
    while ((outOpen || errOpen) && NowMs() < deadline) {
        pollfd p[2] = {{outOpen ? out[0] : -1, POLLIN, 0}, {errOpen ? err[0] : -1, POLLIN, 0}};
        if (poll(p, 2, 50) <= 0) continue;
        char buf[4096];
        for (int i = 0; i < 2; ++i) {
            if (!(p[i].revents & (POLLIN | POLLHUP))) continue;
            ssize_t n = read(p[i].fd, buf, sizeof buf);
            if (n > 0) {
                (i == 0 ? run.out : run.err).append(buf, static_cast<size_t>(n));
            } else {
                (i == 0 ? outOpen : errOpen) = false;
            }
        }
    }
    int status = 0;
    pid_t r = 0;
    while (NowMs() < deadline && (r = waitpid(pid, &status, WNOHANG)) == 0) {
        struct timespec ts = {0, 2000000};
        nanosleep(&ts, nullptr);
    }
    if (r == pid) {
        run.exitCode = DecodeStatus(status);
    } else {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    close(out[0]);
    close(err[0]);
    return run;
}

std::string ReadLineUntil(PtyDoor& door, int master, std::string_view text, int timeoutMs) {
    std::string seen;
    for (int64_t end = NowMs() + timeoutMs; seen.find(text) == std::string::npos && NowMs() < end;) {
        door.Pump(0);
        pollfd p = {master, POLLIN, 0};
        if (poll(&p, 1, 20) != 1) continue;
        char buf[4096];
        ssize_t r = read(master, buf, sizeof buf);
        if (r > 0) seen.append(buf, static_cast<size_t>(r));
    }
    return seen;
}
