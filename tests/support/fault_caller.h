// The caller's side of the real door binary, and what a test needs to watch
// the door as a process.
//
//  - NodeDir: a BBS node directory in /tmp: door.cfg (TRIBBS type, the drop
//    file in the same directory), TRIBBS.SYS for a caller on COM2 at 38400,
//    TTPROT.EXE (the lrzsz adapter) and a 64 KiB file to offer, DEMO.BIN.
//  - HeadlessCall: the door of a node directory without a terminal, the
//    caller's keys waiting in its line.
//  - SocketCaller: one end of a socket pair is the door's COM2 line
//    (DoorEnd(), handed to the door as descriptor 3); the test holds the
//    other. Everything the door sends is kept (Received()) and rendered on a
//    80 x 25 VtermScreen as a BBS ANSI terminal shows it: CP437 glyphs, and
//    FF and ESC [2J both clear the screen and home the cursor; or, as an
//    ordinary terminal shows it, in libvterm's own (VT) manner, in CP437 or
//    in UTF-8. On a telnet line the caller agrees to binary and takes the
//    commands out. With AnswerQueries(true) the terminal answers what it is
//    asked (the cursor position report), as libvterm does; by default it
//    answers nothing.
//  - Process probes from /proc: CPU ticks, resident memory, children.
#pragma once
#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "support/pty_door.h"
#include "support/vterm_screen.h"

struct NodeDirOptions {
    bool ansi = true;                 // TRIBBS.SYS line 6
    std::string confirm = "Download the demo";
    std::string protocol = "Pick a protocol";
    int baud = 38400;
};

class NodeDir {
public:
    explicit NodeDir(const NodeDirOptions& options = {});
    ~NodeDir();
    NodeDir(const NodeDir&) = delete;
    NodeDir& operator=(const NodeDir&) = delete;
    const std::string& Path() const { return path_; }
    const std::string& Payload() const { return payload_; }
    // Writes a file of the node directory (mode 0755 when executable).
    void Write(const std::string& name, const std::string& text, bool executable = false) const;
    std::string Read(const std::string& name) const;

private:
    std::string path_, payload_;
};

// How the caller's terminal shows the door's bytes.
enum class CallerTerminal {
    Bbs,      // CP437 glyphs; FF and ESC [2J clear and home
    Vt,       // CP437 glyphs; FF and ESC [2J as a VT terminal takes them
    Utf8Vt,   // UTF-8, as a VT terminal
};

class SocketCaller {
public:
    explicit SocketCaller(bool telnet = false, CallerTerminal terminal = CallerTerminal::Bbs);
    ~SocketCaller();
    SocketCaller(const SocketCaller&) = delete;
    SocketCaller& operator=(const SocketCaller&) = delete;

    int DoorEnd() const { return doorEnd_; }
    // The caller's side is fd instead (a connection the door made to the
    // test); the socket pair is closed.
    void Adopt(int fd);
    // Once the door has its copy of the line.
    void CloseDoorEnd();
    int Fd() const { return fd_; }

    // Sends bytes as typed (IAC doubled on a telnet line unless raw).
    void Send(std::string_view bytes, bool raw = false);
    // Sends without blocking as much as the line takes now; returns that.
    size_t SendSome(std::string_view bytes);
    // Bytes sent that the door has not read yet (the socket's queue).
    size_t Unread() const;
    void HangUp();
    bool HungUp() const { return fd_ < 0; }

    // Reads whatever has arrived, waiting up to waitMs for the first byte;
    // pumps the sysop's terminal too when one is given. False at EOF.
    bool Pump(int waitMs = 0);
    bool WaitFor(const std::function<bool()>& cond, int timeoutMs = 10000);
    bool WaitForText(std::string_view utf8, int timeoutMs = 10000);
    // Reads until the door closes the line (true) or timeoutMs passes.
    bool WaitForEof(int timeoutMs = 10000);
    bool Eof() const { return eof_; }

    void AnswerQueries(bool on) { answers_ = on; }

    // The terminal of the sysop to keep pumping while the caller waits.
    void Also(PtyDoor* door) { door_ = door; }

    const std::string& Received() const { return received_; }
    VtermScreen& Screen() { return screen_; }

private:
    void Take(std::string bytes);

    int fd_ = -1, doorEnd_ = -1;
    bool telnet_, eof_ = false, answers_ = false;
    CallerTerminal terminal_;
    int tnState_ = 0;
    unsigned char tnCmd_ = 0;
    std::string received_;
    VtermScreen screen_;
    PtyDoor* door_ = nullptr;
};

// Options for the real door in a pty with the caller's line on descriptor 3.
PtyDoorOptions DoorWithCaller(const NodeDir& node, SocketCaller& caller, const std::string& com2 = "fd:3");

// The real door started in cwd ("door.cfg" its argument) with no terminal at
// all, its COM2 a socket pair with the caller's keys already in it, and env
// set over the test's own; received, when given, gets what the caller was sent.
HeadlessRun HeadlessCall(const std::string& cwd, const std::string& keys,
                         const std::vector<std::pair<std::string, std::string>>& env = {},
                         std::string* received = nullptr);

// libfaketime's multi-threaded library (the door's lines run threads), or ""
// when it is not installed.
std::string FaketimeLibraryPath();

// User plus system CPU of a process (all its threads) in clock ticks; -1
// when it is gone.
long ProcessCpuTicks(pid_t pid);
// The share of one core a process used over ms of wall time (while pump
// keeps its lines and terminal flowing), in percent.
double ProcessCpuPercent(pid_t pid, int ms, const std::function<void()>& pump);
long ProcessRssKb(pid_t pid);
// Processes whose parent is pid.
std::vector<pid_t> ChildrenOf(pid_t pid);
// The door's driver once it runs: the door's first child, after the driver
// script has written "yes" to the node directory's file "started"; -1 before.
pid_t StartedDriver(pid_t door, const NodeDir& node);
// The process no longer runs (gone, or a zombie nobody waits for).
bool ProcessGone(pid_t pid);
