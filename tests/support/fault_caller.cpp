// NodeDir, SocketCaller and the /proc probes of fault_caller.h.
#include "support/fault_caller.h"
#include "support/now_ms.h"

#include <dirent.h>
#include <fcntl.h>
#include <glob.h>
#include <poll.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

namespace {
// Only the separators and letter case change: /tmp/qmg-node-a1 becomes C:\TMP\QMG-NODE-A1. The
// cast keeps toupper defined for bytes above 127.
std::string DosName(const std::string& path) {
    std::string s = "C:";
    for (char c : path) s += c == '/' ? '\\' : static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return s;
}

// A /proc file's text; "" when the process went away while it was read
// (the read then fails with ESRCH, which a stream would throw on).
std::string ReadProcFile(const std::string& path) {
    std::string all;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return all;
    char buf[4096];
    ssize_t r;
    while ((r = read(fd, buf, sizeof buf)) > 0) all.append(buf, static_cast<size_t>(r));
    close(fd);
    return r < 0 ? std::string() : all;
}

// Fields 3.. of /proc/PID/stat (after the command's closing parenthesis).
std::vector<std::string> StatFields(pid_t pid) {
    std::string all = ReadProcFile("/proc/" + std::to_string(pid) + "/stat");
    std::vector<std::string> out;
    // The command may itself contain blanks or parentheses, so the last one is searched for. After
    // it, index 0 is field 3 (the state) and index 1 the parent's pid.
    size_t close = all.rfind(')');
    if (close == std::string::npos) return out;
    std::istringstream in(all.substr(close + 1));
    std::string field;
    while (in >> field) out.push_back(field);
    return out;
}
}  // namespace

NodeDir::NodeDir(const NodeDirOptions& o) {
    char tmpl[] = "/tmp/qmg-node-XXXXXX";
    if (!mkdtemp(tmpl)) std::abort();
    path_ = tmpl;
    // The fixed seed gives the same 65536 bytes in each run, so a failing transfer can be
    // repeated.
    std::mt19937 rng(6);
    payload_.resize(65536);
    for (char& c : payload_) c = static_cast<char>(rng());
    Write("DEMO.BIN", payload_);
    // The drop file's directory goes in as a host path with a closing slash, the offered file as
    // an upper-case DOS path; both name this same directory.
    Write("door.cfg", "TRIBBS\r\n" + path_ + "/\r\n\r\n\r\n0\r\n" + DosName(path_) + "\\DEMO.BIN\r\n" + o.confirm +
                          "\r\n" + o.protocol + "\r\n");
    Write("TRIBBS.SYS", "1\r\nAda Lovelace\r\npw\r\n10\r\nN\r\n" + std::string(o.ansi ? "Y" : "N") +
                            "\r\n60\r\n\r\n\r\n\r\n1\r\n2\r\n" + std::to_string(o.baud) +
                            "\r\n\r\nabc\r\nN\r\n\r\n\r\nada\r\n");
    if (symlink(QMG_TTPROT, (path_ + "/TTPROT.EXE").c_str()) != 0) std::abort();
}

NodeDir::~NodeDir() {
    std::string cmd = "rm -rf '" + path_ + "'";
    if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", path_.c_str());
}

void NodeDir::Write(const std::string& name, const std::string& text, bool executable) const {
    std::string p = path_ + "/" + name;
    // The stream is a temporary, closed at the end of this statement, so the bytes are in the file
    // before the mode changes or the caller goes on.
    std::ofstream(p, std::ios::binary) << text;
    if (executable) chmod(p.c_str(), 0755);
}

std::string NodeDir::Read(const std::string& name) const {
    std::ifstream f(path_ + "/" + name, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

SocketCaller::SocketCaller(bool telnet, CallerTerminal terminal) : telnet_(telnet), terminal_(terminal) {
    int sv[2];
    // Close-on-exec keeps a started program from inheriting the test's end by accident; a stray
    // copy would hold the line open after HangUp.
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) std::abort();
    fd_ = sv[0];
    doorEnd_ = sv[1];
}

SocketCaller::~SocketCaller() {
    CloseDoorEnd();
    HangUp();
}

// Takes ownership of fd: HangUp or the destructor closes it. Received text, screen and telnet
// state carry over.
void SocketCaller::Adopt(int fd) {
    CloseDoorEnd();
    HangUp();
    fd_ = fd;
}

// While the test keeps its own copy, the line never reads as closed, even after the door has
// exited. The -1 makes a second call harmless.
void SocketCaller::CloseDoorEnd() {
    if (doorEnd_ >= 0) close(doorEnd_);
    doorEnd_ = -1;
}

void SocketCaller::HangUp() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
}

void SocketCaller::Send(std::string_view bytes, bool raw) {
    if (fd_ < 0) return;
    std::string out;
    for (char c : bytes) {
        out += c;
        // On a telnet line a lone FF would start a command, so the data bytes 41 FF 42 go out as
        // 41 FF FF 42.
        if (telnet_ && !raw && c == '\xFF') out += c;
    }
    size_t off = 0;
    while (off < out.size()) {
        // MSG_NOSIGNAL turns a write to a closed line into an error instead of a SIGPIPE that
        // would kill the test. On such an error the rest of the bytes is dropped without notice.
        ssize_t w = send(fd_, out.data() + off, out.size() - off, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (w > 0) {
            off += static_cast<size_t>(w);
        } else if (w < 0 && errno == EAGAIN) {
            // Without reading here, both sides could wait for ever on each other's full buffers.
            // Pump may call Take, which may in turn call Send for a reply.
            Pump(5);  // the door is busy sending to us: take its output meanwhile
        } else {
            return;
        }
    }
}

// The bytes go out exactly as given, with no doubling of FF. A full line, a failed send and a
// hung-up caller all return 0.
size_t SocketCaller::SendSome(std::string_view bytes) {
    if (fd_ < 0) return 0;
    ssize_t w = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    return w > 0 ? static_cast<size_t>(w) : 0;
}

size_t SocketCaller::Unread() const {
    int queued = 0;
    // Zero also stands for a hung-up line or a failed ioctl, not just for an empty queue.
    if (fd_ < 0 || ioctl(fd_, SIOCOUTQ, &queued) != 0) return 0;
    return static_cast<size_t>(queued);
}

// Telnet commands are filtered by a state machine: 0 data, 1 after IAC, 2 awaiting the option
// byte, 3 inside a subnegotiation, 4 after IAC inside one. The state lives in members because a
// command may be split between two reads. What remains goes to received_ and the screen.
void SocketCaller::Take(std::string bytes) {
    if (telnet_) {
        std::string data, reply;
        for (unsigned char b : bytes) {
            switch (tnState_) {
            case 0:
                if (b == 255) tnState_ = 1;
                else data += static_cast<char>(b);
                break;
            case 1:
                if (b == 255) {
                    data += '\xFF';
                    tnState_ = 0;
                } else if (b >= 251 && b <= 254) {
                    tnCmd_ = b;
                    tnState_ = 2;
                } else if (b == 250) {
                    tnState_ = 3;
                } else {
                    tnState_ = 0;
                }
                break;
            case 2: {
                bool ok = b == 0 || b == 1 || b == 3;  // binary, echo, suppress go-ahead
                // An offer (WILL) is answered DO or DONT: FF FB 01 gets FF FD 01. A request (DO)
                // is answered WILL or WONT, and echo is refused here, so FF FD 01 gets FF FC 01.
                // WONT and DONT get no answer.
                if (tnCmd_ == 251) reply += {'\xFF', static_cast<char>(ok ? 253 : 254), static_cast<char>(b)};
                if (tnCmd_ == 253) reply += {'\xFF', static_cast<char>(ok && b != 1 ? 251 : 252), static_cast<char>(b)};
                tnState_ = 0;
                break;
            }
            case 3:
                if (b == 255) tnState_ = 4;
                break;
            case 4:
                // Only SE ends the subnegotiation; a doubled FF inside it returns to state 3.
                tnState_ = b == 240 ? 0 : 3;
                break;
            }
        }
        // Sent raw, since doubling the FF would turn each command into data.
        if (!reply.empty()) Send(reply, true);
        bytes = data;
    }
    received_ += bytes;
    if (terminal_ == CallerTerminal::Utf8Vt) screen_.Feed(bytes);
    else if (terminal_ == CallerTerminal::Vt) screen_.FeedCp437(bytes);
    else screen_.FeedAnsiSys(bytes);  // a BBS terminal clears and homes on FF and on ESC [2J alike
    std::string replies = screen_.TakeReplies();
    if (answers_ && !replies.empty()) Send(replies);
}

bool SocketCaller::Pump(int waitMs) {
    if (door_) door_->Pump(0);
    // A caller who hung up gets true at once, without any wait, unless the end of the line was
    // seen before.
    if (fd_ < 0 || eof_) return !eof_;
    pollfd p = {fd_, POLLIN, 0};
    if (poll(&p, 1, waitMs) <= 0) return true;
    for (;;) {
        char buf[16384];
        ssize_t r = recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
        if (r > 0) {
            Take(std::string(buf, static_cast<size_t>(r)));
            continue;
        }
        // An error such as a connection reset counts as the end of the line too; EAGAIN just means
        // that all waiting bytes are taken.
        if (r == 0 || (errno != EAGAIN && errno != EINTR)) eof_ = true;
        break;
    }
    if (door_) door_->Pump(0);
    return !eof_;
}

// Pumps once before the first test of cond, so bytes already waiting count even with a timeout of
// 0. Slices of at most 20 ms let cond watch things that send nothing on the line, such as a file.
bool SocketCaller::WaitFor(const std::function<bool()>& cond, int timeoutMs) {
    int64_t end = NowMs() + timeoutMs;
    Pump(0);
    while (!cond()) {
        int64_t left = end - NowMs();
        if (left <= 0) return false;
        // Pump would return immediately on an ended line and make this loop spin, so the wait
        // happens in the sysop's terminal or in a short sleep.
        if (eof_ || fd_ < 0) {
            if (door_) door_->Pump(static_cast<int>(left < 20 ? left : 20));
            else usleep(5000);
        } else {
            Pump(static_cast<int>(left < 20 ? left : 20));
        }
    }
    return true;
}

bool SocketCaller::WaitForText(std::string_view utf8, int timeoutMs) {
    return WaitFor([&] { return screen_.Contains(utf8); }, timeoutMs);
}

bool SocketCaller::WaitForEof(int timeoutMs) {
    return WaitFor([&] { return eof_; }, timeoutMs);
}

// The caller's door end must still be open when the door is started with these options;
// CloseDoorEnd comes after that.
PtyDoorOptions DoorWithCaller(const NodeDir& node, SocketCaller& caller, const std::string& com2) {
    PtyDoorOptions o;
    o.args = {"door.cfg"};
    o.cwd = node.Path();
    o.env = {{"DOOR_COM2", com2}};
    o.fds = {{caller.DoorEnd(), 3}};
    return o;
}

HeadlessRun HeadlessCall(const std::string& cwd, const std::string& keys,
                         const std::vector<std::pair<std::string, std::string>>& env, std::string* received) {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return {};
    // The keys are written before anything reads them, so they must fit in the socket's buffer.
    if (write(sv[0], keys.data(), keys.size()) != static_cast<ssize_t>(keys.size())) {
        close(sv[0]);
        close(sv[1]);
        return {};
    }
    PtyDoorOptions o;
    o.args = {"door.cfg"};
    o.cwd = cwd;
    o.env = env;
    o.env.push_back({"DOOR_COM2", "fd:3"});
    o.fds = {{sv[1], 3}};
    HeadlessRun run = RunWithoutTerminal(o);
    close(sv[1]);
    // Non-blocking, so that the read stops at what has arrived even if some process still holds
    // the other end.
    fcntl(sv[0], F_SETFL, O_NONBLOCK);
    char buf[4096];
    for (ssize_t n; (n = read(sv[0], buf, sizeof buf)) > 0;)
        if (received) received->append(buf, static_cast<size_t>(n));
    close(sv[0]);
    return run;
}

long ProcessCpuTicks(pid_t pid) {
    std::vector<std::string> f = StatFields(pid);
    if (f.size() < 13) return -1;
    // Fields 14 and 15 of the file: utime and stime (index 11 and 12 here).
    return std::atol(f[11].c_str()) + std::atol(f[12].c_str());
}

double ProcessCpuPercent(pid_t pid, int ms, const std::function<void()>& pump) {
    long before = ProcessCpuTicks(pid);
    int64_t start = NowMs(), end = start + ms;
    while (NowMs() < end) {
        if (pump) pump();
        usleep(10000);
    }
    long after = ProcessCpuTicks(pid);
    // The loop can overrun ms, so the measured time is the divisor. With 100 ticks a second, 50
    // ticks over 2.0 s give 25 percent; several busy threads can exceed 100.
    double wall = static_cast<double>(NowMs() - start) / 1000.0;
    if (before < 0 || after < 0) return -1;
    return 100.0 * static_cast<double>(after - before) / static_cast<double>(sysconf(_SC_CLK_TCK)) / wall;
}

// A line "VmRSS:   1234 kB" yields 1234, as atol skips the blanks after the colon. A process that
// is gone, or a zombie, has no such line and yields -1.
long ProcessRssKb(pid_t pid) {
    std::istringstream f(ReadProcFile("/proc/" + std::to_string(pid) + "/status"));
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

std::vector<pid_t> ChildrenOf(pid_t pid) {
    std::vector<pid_t> out;
    DIR* d = opendir("/proc");
    if (!d) return out;
    while (dirent* e = readdir(d)) {
        // Names that are not numbers become 0 and are skipped. A process that ends during the scan
        // yields no fields and drops out below.
        pid_t p = static_cast<pid_t>(std::atoi(e->d_name));
        if (p <= 0) continue;
        std::vector<std::string> f = StatFields(p);
        if (f.size() > 1 && std::atoi(f[1].c_str()) == pid) out.push_back(p);
    }
    closedir(d);
    return out;
}

pid_t StartedDriver(pid_t door, const NodeDir& node) {
    std::vector<pid_t> kids = ChildrenOf(door);
    // Read gives an empty string while the file is absent, so the answer stays -1 until the whole
    // line is there.
    return !kids.empty() && node.Read("started") == "yes\n" ? kids[0] : -1;
}

bool ProcessGone(pid_t pid) {
    std::vector<std::string> f = StatFields(pid);
    return f.empty() || f[0] == "Z" || f[0] == "X";
}

std::string FaketimeLibraryPath() {
    for (const char* pattern : {"/usr/lib/*/faketime/libfaketimeMT.so.1", "/usr/lib/faketime/libfaketimeMT.so.1"}) {
        glob_t g;
        std::string found;
        // Copied into found before globfree releases the path list.
        if (glob(pattern, 0, nullptr, &g) == 0 && g.gl_pathc > 0) found = g.gl_pathv[0];
        globfree(&g);
        if (!found.empty()) return found;
    }
    return "";
}
