// Runs a program (by default the real door binary, QMG_BINARY) in a
// pseudo-terminal, as a user at a terminal would: the pty is its controlling
// terminal (/dev/tty) and its standard input, output and error. Everything
// it writes to the terminal is rendered in a VtermScreen of the same size.
//
// All waits are bounded and end as soon as their condition holds; the
// program's output is read whenever the test sends, waits or asks for the
// exit code, so it never blocks on a full pty. A PtyDoor that is destroyed
// with its program still running kills it (SIGKILL) and reaps it.
//
//   PtyDoorOptions o;
//   o.args = {"door.cfg", "/L"};
//   o.cwd = QMG_SOURCE_DIR "/examples";
//   o.env = {{"TTPROT_NOWAIT", "1"}};
//   PtyDoor door(o);
//   ASSERT_TRUE(door.WaitForText("enter your name")) << door.Screen().Dump();
//   door.Send("Ada\r");
//   auto code = door.WaitForExit();
//
// Without a terminal at all (no controlling tty), RunWithoutTerminal runs the
// program in a new session with pipes for its standard output and error.
#pragma once
#include <sys/types.h>
#include <termios.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/vterm_screen.h"

struct PtyDoorOptions {
    std::string program = QMG_BINARY;
    std::vector<std::string> args;  // argv[1..]
    std::string cwd;                // empty: the test's own
    // Set in the program's environment (over the test's own). TERM is
    // xterm-256color unless given here.
    std::vector<std::pair<std::string, std::string>> env;
    std::vector<std::string> unsetEnv;
    // Descriptors of the test to hand to the program: {test fd, program fd}.
    std::vector<std::pair<int, int>> fds;
    int columns = 80, rows = 25;
    // false: started as a sysop's shell starts it, below a parent that leads
    // the terminal's session and waits for it. true: the program itself
    // leads the session (forkpty straight into it), as a BBS starts a door
    // on a terminal it made for the caller.
    bool sessionLeader = false;
};

// Key strings as an xterm sends them (application cursor mode for arrows).
namespace ptykeys {
inline constexpr const char* Enter = "\r";
inline constexpr const char* Esc = "\x1b";
inline constexpr const char* Backspace = "\x7f";
inline constexpr const char* CtrlC = "\x03";
inline constexpr const char* F1 = "\x1bOP";
inline constexpr const char* F6 = "\x1b[17~";
inline constexpr const char* F7 = "\x1b[18~";
inline constexpr const char* F9 = "\x1b[20~";
inline constexpr const char* F10 = "\x1b[21~";
inline constexpr const char* Home = "\x1b[1~";
inline constexpr const char* End = "\x1b[4~";
inline constexpr const char* Up = "\x1bOA";
inline constexpr const char* Down = "\x1bOB";
inline constexpr const char* AltD = "\x1b" "d";
}  // namespace ptykeys

class PtyDoor {
public:
    static constexpr int kDefaultWaitMs = 10000;

    explicit PtyDoor(const PtyDoorOptions& options);
    ~PtyDoor();
    PtyDoor(const PtyDoor&) = delete;
    PtyDoor& operator=(const PtyDoor&) = delete;

    // False when the program could not be started (fork or pty failed).
    bool Started() const { return pid_ > 0; }
    // The program's own process (below the shell-like parent, if any).
    pid_t Pid() const { return program_; }
    int MasterFd() const { return master_; }

    // Writes bytes to the terminal as typed keys.
    void Send(std::string_view keys);
    // Reads whatever output is there, waiting up to waitMs for the first.
    void Pump(int waitMs = 0);
    // Pumps until cond() holds (checked after every chunk of output) or
    // timeoutMs has passed; returns cond().
    bool WaitFor(const std::function<bool()>& cond, int timeoutMs = kDefaultWaitMs);
    bool WaitForText(std::string_view utf8, int timeoutMs = kDefaultWaitMs);
    // Waits until the output has been quiet for quietMs (at most timeoutMs).
    void WaitQuiet(int quietMs = 100, int timeoutMs = kDefaultWaitMs);

    void Signal(int sig);
    bool Running();
    // The exit code, 128 + the signal for a program killed by one, or nullopt
    // when it has not ended within timeoutMs. Reads its last output too.
    std::optional<int> WaitForExit(int timeoutMs = kDefaultWaitMs);

    VtermScreen& Screen() { return screen_; }
    // Every byte the program wrote to the terminal.
    const std::string& Output() const { return output_; }
    // The terminal's modes as they are now (the pty's termios).
    termios Modes() const;
    // The modes the terminal had when the program started.
    const termios& StartModes() const { return startModes_; }

private:
    bool ReadOnce(int waitMs);
    void Reap(bool block);

    pid_t pid_ = -1;      // the child of forkpty: the program, or its parent
    pid_t program_ = -1;  // the program
    int master_ = -1;
    bool eof_ = false;  // the slave side is closed: no more output
    bool exited_ = false;
    int exitCode_ = -1;
    termios startModes_{};
    std::string output_;
    VtermScreen screen_;
};

// Reads the other side of a line the door was handed (a pty's master) until
// text has come or timeoutMs has passed, pumping the door's own terminal
// meanwhile so that it never blocks; returns everything read.
std::string ReadLineUntil(PtyDoor& door, int master, std::string_view text,
                          int timeoutMs = PtyDoor::kDefaultWaitMs);

// The modes a shell leaves a terminal in (cooked, echo, ISIG, CR to NL on
// input, NL to CR NL on output); PtyDoor's terminal starts with these.
termios ShellTerminalModes();

struct HeadlessRun {
    std::optional<int> exitCode;  // nullopt: killed after the time-out
    std::string out, err;
};
// Runs the program with no controlling terminal: a new session, standard
// input from /dev/null, output and error captured. Bounded by timeoutMs.
HeadlessRun RunWithoutTerminal(const PtyDoorOptions& options,
                               int timeoutMs = PtyDoor::kDefaultWaitMs);
