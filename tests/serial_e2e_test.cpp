// The real door binary with a caller on COM2: a socket pair handed over as
// DOOR_COM2=fd:3, TRIBBS.SYS saying port 2 at 38400, the caller's screen
// rendered by libvterm, and a real lrzsz receiver on the caller's side.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/vterm_screen.h"

namespace {
using Clock = std::chrono::steady_clock;

// What the caller's terminal shows.
class CallerScreen {
public:
    // A ,utf8 line's bytes are UTF-8 already.
    void FeedUtf8(const std::string& bytes) { vt_.Feed(bytes); }
    void Feed(const std::string& bytes) { vt_.FeedCp437(bytes); }
    std::string Row(int row) const { return vt_.RowText(row); }  // 1-based, trailing blanks cut
    std::string Text() const { return vt_.ScreenText(); }
    int Fg(int column, int row) const { return vt_.Fg(column, row); }
    std::string Replies() { return vt_.TakeReplies(); }
    bool Bold(int column, int row) const { return vt_.Bold(column, row); }

private:
    VtermScreen vt_;
};

std::string ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// A bare telnet client for the caller's side: agrees to binary, takes
// commands out, undoubles IAC; sends 255 doubled.
struct TelnetClient {
    int state = 0;  // 0 data, 1 IAC, 2 option of cmd, 3 sub, 4 sub IAC
    unsigned char cmd = 0;
    std::string Decode(const std::string& in, std::string& reply) {
        std::string out;
        for (unsigned char b : in) {
            switch (state) {
            case 0:
                if (b == 255) state = 1;
                else out += static_cast<char>(b);
                break;
            case 1:
                if (b == 255) { out += '\xFF'; state = 0; }
                else if (b >= 251 && b <= 254) { cmd = b; state = 2; }
                else if (b == 250) state = 3;
                else state = 0;
                break;
            case 2: {
                bool ok = b == 0 || b == 1 || b == 3;
                if (cmd == 251) reply += {'\xFF', static_cast<char>(ok ? 253 : 254), static_cast<char>(b)};
                if (cmd == 253) reply += {'\xFF', static_cast<char>(ok && b != 1 ? 251 : 252), static_cast<char>(b)};
                state = 0;
                break;
            }
            case 3: if (b == 255) state = 4; break;
            case 4: state = b == 240 ? 0 : 3; break;
            }
        }
        return out;
    }
    static std::string Encode(const std::string& in) {
        std::string out;
        for (char c : in) {
            out += c;
            if (c == '\xFF') out += c;
        }
        return out;
    }
};

class SerialE2eTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The receiver's last bytes may meet a door that has already hung up.
        signal(SIGPIPE, SIG_IGN);
        char tmpl[] = "/tmp/qmg-e2e-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        std::mt19937 rng(4);
        payload.resize(65536);
        for (char& c : payload) c = static_cast<char>(rng());
        std::ofstream(dir + "/demo.bin", std::ios::binary) << payload;
        std::ofstream(dir + "/door.cfg") << "TRIBBS\r\n" << dir << "/\r\n\r\n\r\n0\r\nC:" << DosName(dir)
                                         << "\\DEMO.BIN\r\nDownload the demo\r\nPick a protocol\r\n";
        std::ofstream(dir + "/TRIBBS.SYS")
            << "1\r\nAda Lovelace\r\npw\r\n10\r\nN\r\nY\r\n60\r\n\r\n\r\n\r\n1\r\n2\r\n38400\r\n\r\nabc\r\n"
               "N\r\n\r\n\r\nada\r\n";
        ASSERT_EQ(symlink(QMG_TTPROT, (dir + "/TTPROT.EXE").c_str()), 0);
        mkdir((dir + "/in").c_str(), 0755);
    }
    void TearDown() override {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (caller >= 0) close(caller);
        std::string cmd = "rm -rf '" + dir + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
    }
    static std::string DosName(const std::string& path) {
        std::string s;
        for (char c : path) s += c == '/' ? '\\' : static_cast<char>(toupper(c));
        return s;
    }

    // Starts the door with the caller's line on descriptor 3.
    void StartDoor(const std::string& com2 = "fd:3", bool hangUpFirst = false,
                   const char* arg2 = nullptr) {
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        if (hangUpFirst) {
            close(sv[0]);
            sv[0] = -1;
        }
        pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            setsid();  // no terminal: the sysop's side runs headless
            if (chdir(dir.c_str()) != 0) _exit(120);
            dup2(sv[1], 3);
            int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            int log = open((dir + "/door.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(log, 1);
            dup2(log, 2);
            for (int fd = 4; fd < 256; ++fd) close(fd);
            setenv("DOOR_COM2", com2.c_str(), 1);
            execl(QMG_BINARY, "quillmarrowgate", "door.cfg", arg2, nullptr);
            _exit(127);
        }
        close(sv[1]);
        caller = sv[0];
    }

    // Reads the door's output into the screen until cond holds.
    bool WaitFor(const std::function<bool()>& cond, int ms = 10000) {
        auto end = Clock::now() + std::chrono::milliseconds(ms);
        while (!cond() && Clock::now() < end) {
            pollfd p = {caller, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0) continue;
            char buf[4096];
            ssize_t r = read(caller, buf, sizeof buf);
            if (r <= 0) break;
            std::string bytes(buf, static_cast<size_t>(r));
            if (telnet) {
                std::string reply;
                bytes = client.Decode(bytes, reply);
                if (!reply.empty()) Send(reply, false);
            }
            if (utf8)
                screen.FeedUtf8(bytes);
            else
                screen.Feed(bytes);
            received += bytes;
            std::string replies = screen.Replies();
            if (answers && !replies.empty()) Send(replies);
        }
        return cond();
    }
    bool WaitForText(const std::string& utf8, int ms = 10000) {
        return WaitFor([&] { return screen.Text().find(utf8) != std::string::npos; }, ms);
    }
    void Send(const std::string& s, bool escape = true) {
        std::string out = telnet && escape ? TelnetClient::Encode(s) : s;
        ASSERT_EQ(write(caller, out.data(), out.size()), static_cast<ssize_t>(out.size()));
    }

    // Exit code, or -1 when the door did not end within ms.
    int WaitExit(int ms = 10000) {
        auto end = Clock::now() + std::chrono::milliseconds(ms);
        while (Clock::now() < end) {
            int status;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                WaitFor([] { return false; }, 200);  // what it sent before it ended
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            WaitFor([] { return false; }, 20);
        }
        return -1;
    }

    // Runs an lrzsz receiver on the caller's end of the line (through the
    // test's telnet client when the line is telnet). Returns its exit code.
    int Receive(std::vector<const char*> argv) {
        int pair[2] = {-1, -1};
        if (telnet) socketpair(AF_UNIX, SOCK_STREAM, 0, pair);
        pid_t rz = fork();
        if (rz == 0) {
            if (chdir((dir + "/in").c_str()) != 0) _exit(120);
            int fd = telnet ? pair[1] : caller;
            dup2(fd, 0);
            dup2(fd, 1);
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 2);
            argv.push_back(nullptr);
            execvp(argv[0], const_cast<char* const*>(argv.data()));
            _exit(127);
        }
        std::atomic<bool> done{false};
        std::thread relay;
        if (telnet) {
            close(pair[1]);
            relay = std::thread([&] {
                while (!done) {
                    pollfd p[2] = {{caller, POLLIN, 0}, {pair[0], POLLIN, 0}};
                    if (poll(p, 2, 20) <= 0) continue;
                    char buf[8192];
                    if (p[0].revents & (POLLIN | POLLHUP)) {
                        ssize_t r = read(caller, buf, sizeof buf);
                        if (r <= 0) break;
                        std::string reply;
                        std::string data = client.Decode(std::string(buf, static_cast<size_t>(r)), reply);
                        if (!reply.empty() && write(caller, reply.data(), reply.size()) < 0) break;
                        if (!data.empty() && write(pair[0], data.data(), data.size()) < 0) break;
                    }
                    if (p[1].revents & (POLLIN | POLLHUP)) {
                        ssize_t r = read(pair[0], buf, sizeof buf);
                        if (r <= 0) break;
                        std::string out = TelnetClient::Encode(std::string(buf, static_cast<size_t>(r)));
                        if (write(caller, out.data(), out.size()) < 0) break;
                    }
                }
            });
        }
        int status = -1;
        auto end = Clock::now() + std::chrono::seconds(60);
        while (Clock::now() < end && waitpid(rz, &status, WNOHANG) != rz)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (Clock::now() >= end) {
            kill(rz, SIGKILL);
            waitpid(rz, &status, 0);
        }
        done = true;
        if (relay.joinable()) relay.join();
        if (pair[0] >= 0) close(pair[0]);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // The dialogue up to the hand-over, with the caller's screen checked.
    void Dialogue(char protocolKey, const char* echo) {
        ASSERT_TRUE(WaitForText("Download the demo (Y/n):")) << screen.Text();
        EXPECT_EQ(screen.Row(3), " ■ Quillmarrowgate v1.0 - By Ostrelvanik ■");
        EXPECT_EQ(screen.Fg(2, 3), 2);
        EXPECT_EQ(screen.Fg(4, 3), 2);
        EXPECT_TRUE(screen.Bold(4, 3));
        Send("y");
        ASSERT_TRUE(WaitForText("Pick a protocol:")) << screen.Text();
        EXPECT_EQ(screen.Row(5), "Download the demo (Y/n): Yes");
        EXPECT_EQ(screen.Row(8), "X -> Xmodem");
        EXPECT_EQ(screen.Row(12), "Z -> Zmodem");
        Send(std::string(1, protocolKey));
        ASSERT_TRUE(WaitForText("Activating protocol .......")) << screen.Text();
        EXPECT_EQ(screen.Row(14), std::string("Pick a protocol: ") + echo);
        EXPECT_EQ(screen.Fg(18, 14), 5);  // the echo in colour 13
        EXPECT_EQ(screen.Row(17), "Activating protocol .......");
        // The receiver starts once the door has handed the line over.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }

    std::string dir, payload;
    std::string received;  // everything the caller got, telnet taken out
    pid_t pid = -1;
    int caller = -1;
    bool telnet = false;
    bool utf8 = false;  // the caller's terminal speaks UTF-8 (a ,utf8 line)
    bool answers = false;  // the caller's terminal answers what it is asked
    TelnetClient client;
    CallerScreen screen;
};

TEST_F(SerialE2eTest, ZmodemDownloadArrivesByteForByte) {
    StartDoor();
    Dialogue('z', "Zmodem");
    EXPECT_EQ(Receive({"rz", "-y"}), 0);
    EXPECT_TRUE(ReadFile(dir + "/in/demo.bin") == payload) << "received file differs";
    EXPECT_EQ(WaitExit(), 0);
}

TEST_F(SerialE2eTest, XmodemXmodem1kAndYmodemArriveByteForByte) {
    struct Case {
        char key;
        const char* echo;
        std::vector<const char*> receiver;
        const char* file;
    };
    const Case cases[] = {
        {'x', "Xmodem", {"rx", "-c", "got.bin"}, "got.bin"},
        {'1', "Xmodem-1K", {"rx", "-c", "got.bin"}, "got.bin"},
        {'y', "Ymodem", {"rb", "-y"}, "demo.bin"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.echo);
        screen.Feed("\x1b[2J\x1b[H");
        StartDoor();
        Dialogue(c.key, c.echo);
        EXPECT_EQ(Receive(c.receiver), 0);
        EXPECT_TRUE(ReadFile(dir + "/in/" + c.file) == payload) << "received file differs";
        EXPECT_EQ(WaitExit(), 0);
        close(caller);
        caller = -1;
        unlink((dir + "/in/" + c.file).c_str());
    }
}

TEST_F(SerialE2eTest, ZmodemThroughTelnetKeepsEveryByte255) {
    telnet = true;
    StartDoor("fd:3,telnet");
    Dialogue('Z', "Zmodem");
    EXPECT_EQ(Receive({"rz", "-y"}), 0);
    EXPECT_TRUE(ReadFile(dir + "/in/demo.bin") == payload) << "received file differs";
    EXPECT_EQ(WaitExit(), 0);
}

// ,utf8, and ,utf8=auto with a terminal that answers as a UTF-8 one does.
TEST_F(SerialE2eTest, OnAUtf8LineTheBannerShowsItsSquaresAndZmodemStillArrivesByteForByte) {
    utf8 = answers = true;
    for (const char* com2 : {"fd:3,utf8", "fd:3,utf8=auto"}) {
        SCOPED_TRACE(com2);
        screen.FeedUtf8("\x1b[2J\x1b[H");
        received.clear();
        StartDoor(com2);
        Dialogue('z', "Zmodem");  // row 3 shows " ■ Quillmarrowgate v1.0 - By Ostrelvanik ■"
        EXPECT_NE(received.find("\xE2\x96\xA0 "), std::string::npos);
        EXPECT_EQ(received.find('\xFE'), std::string::npos);
        EXPECT_EQ(Receive({"rz", "-y"}), 0);
        EXPECT_TRUE(ReadFile(dir + "/in/demo.bin") == payload) << "received file differs";
        EXPECT_EQ(WaitExit(), 0);
        close(caller);
        caller = -1;
        unlink((dir + "/in/demo.bin").c_str());
    }
}

TEST_F(SerialE2eTest, UnderTelnetAndUtf8ZmodemKeepsEveryByte255) {
    telnet = utf8 = true;
    StartDoor("fd:3,telnet,utf8");
    Dialogue('z', "Zmodem");
    EXPECT_EQ(Receive({"rz", "-y"}), 0);
    EXPECT_TRUE(ReadFile(dir + "/in/demo.bin") == payload) << "received file differs";
    EXPECT_EQ(WaitExit(), 0);
}

TEST_F(SerialE2eTest, ANonStandardIrqOnTheCommandLineWithTheCardJumperedToIt) {
    StartDoor("fd:3,irq=5", false, "5");
    ASSERT_TRUE(WaitForText("Download the demo (Y/n):")) << screen.Text();
    Send("n");
    EXPECT_EQ(WaitExit(), 0);
    EXPECT_NE(received.find("(Y/n): No"), std::string::npos) << ::testing::PrintToString(received.substr(received.find("(Y/n)")));
}

TEST_F(SerialE2eTest, NoCarrierAtTheQuestionEndsWithTheCarrierMessage) {
    StartDoor("fd:3", true);
    EXPECT_EQ(WaitExit(), 0);
    // A start-up failure ends with 0 too: the sysop's screen, left on
    // standard output at the end, shows the door got to the question.
    std::string log = ReadFile(dir + "/door.log");
    EXPECT_NE(log.find("Download the demo (Y/n):"), std::string::npos) << log;
    EXPECT_NE(log.find("Loss of Carrier Detected!  Returning to BBS!"), std::string::npos) << log;
}

TEST_F(SerialE2eTest, XoffThenHangUpDoesNotLeaveTheDoorStuck) {
    StartDoor();
    ASSERT_TRUE(WaitForText("Download the demo (Y/n):"));
    Send("y\x13");  // the answer, then XOFF: the door holds its reply
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    WaitFor([] { return false; }, 50);
    EXPECT_EQ(screen.Row(5), "Download the demo (Y/n):");
    close(caller);
    caller = -1;
    EXPECT_EQ(WaitExit(), 0);
}

TEST_F(SerialE2eTest, AFloodWhileTheDoorWaitsLosesNothingThatFitsAndCrashesNothing) {
    StartDoor();
    ASSERT_TRUE(WaitForText("Download the demo (Y/n):"));
    // The first byte answers, the second picks a protocol nobody has (so the
    // adapter declines), the rest fill the ring and overflow it.
    std::string flood(1 << 20, 'F');
    flood[0] = 'y';
    flood[1] = 'q';
    std::thread flooder([&] {
        size_t off = 0;
        while (off < flood.size()) {
            ssize_t w = send(caller, flood.data() + off, flood.size() - off, MSG_NOSIGNAL);
            if (w <= 0) break;
            off += static_cast<size_t>(w);
        }
    });
    // Whatever the outcome, the flooder is stopped and joined before the
    // test returns, so a failure is reported rather than aborting the run.
    struct JoinOnExit {
        std::thread& t;
        int fd;
        ~JoinOnExit() {
            shutdown(fd, SHUT_RDWR);
            t.join();
        }
    } joinOnExit{flooder, caller};
    // The byte stream, not the screen: the clear after the driver may come
    // in the same read as the text before it.
    const std::string activating = "Activating protocol .......";
    ASSERT_TRUE(WaitFor([&] { return received.find(activating) != std::string::npos; }))
        << ::testing::PrintToString(received.substr(received.size() > 300 ? received.size() - 300 : 0));
    // The caller's screen as it stood when the line was handed over.
    VtermScreen shown;
    shown.FeedCp437(received.substr(0, received.find(activating) + activating.size()));
    EXPECT_EQ(shown.RowText(5), "Download the demo (Y/n): Yes") << shown.Dump();
    EXPECT_EQ(shown.RowText(14), "Pick a protocol:") << shown.Dump();
    EXPECT_EQ(WaitExit(), 0);
    EXPECT_NE(ReadFile(dir + "/door.log").find("unknown protocol \"QU\""), std::string::npos);
}

TEST_F(SerialE2eTest, OnAStdioLineTheRuntimeErrorReportGoesToStandardError) {
    // TRIBBS.SYS in the drop directory only: the dialogue stops with error 2.
    mkdir((dir + "/drop").c_str(), 0755);
    rename((dir + "/TRIBBS.SYS").c_str(), (dir + "/drop/TRIBBS.SYS").c_str());
    std::string cfg = ReadFile(dir + "/door.cfg");
    cfg.replace(cfg.find(dir + "/"), dir.size() + 1, dir + "/drop/");
    std::ofstream(dir + "/door.cfg") << cfg;
    int in[2], out[2], err[2];
    ASSERT_EQ(pipe(in), 0);
    ASSERT_EQ(pipe(out), 0);
    ASSERT_EQ(pipe(err), 0);
    pid = fork();
    if (pid == 0) {
        setsid();
        if (chdir(dir.c_str()) != 0) _exit(120);
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        for (int fd = 3; fd < 256; ++fd) close(fd);
        setenv("DOOR_COM2", "stdio", 1);
        execl(QMG_BINARY, "quillmarrowgate", "door.cfg", nullptr);
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    EXPECT_EQ(WaitExit(), 2);
    close(in[1]);
    std::string outText, errText;
    char buf[4096];
    ssize_t r;
    while ((r = read(out[0], buf, sizeof buf)) > 0) outText.append(buf, static_cast<size_t>(r));
    while ((r = read(err[0], buf, sizeof buf)) > 0) errText.append(buf, static_cast<size_t>(r));
    close(out[0]);
    close(err[0]);
    EXPECT_NE(errText.find("Runtime error 002 at "), std::string::npos) << errText;
    EXPECT_EQ(outText.find("Runtime error"), std::string::npos);
}
}  // namespace
