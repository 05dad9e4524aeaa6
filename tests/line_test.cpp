// Host lines under a UART: sockets, a pty standing in for a serial device,
// telnet, hang-ups, a stalled caller, and the hand-over to a program.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/dos/dos.h"
#include "platform/host/clock.h"
#include "platform/host/line/line.h"
#include "platform/pc/pc.h"
#include "platform/pc/uart.h"
#include "support/fd_read.h"

namespace {
using namespace uart;
constexpr Word COM1 = 0x3F8;

bool Eventually(const std::function<bool()>& cond, int ms = 3000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (cond()) return true;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return cond();
}

// A literal with NULs in it, whole.
template <size_t N>
std::string B(const char (&s)[N]) {
    return std::string(s, N - 1);
}

void WriteFd(int fd, const std::string& s) {
    ASSERT_EQ(write(fd, s.data(), s.size()), static_cast<ssize_t>(s.size()));
}

// Bytes the UART holds for the driver, read through its registers.
std::string Received(size_t want) {
    std::string s;
    Eventually([&] {
        while (PortIn(COM1 + LSR) & LSR_DATA_READY) s += static_cast<char>(PortIn(COM1 + RBR));
        return s.size() >= want;
    });
    return s;
}

void Send(const std::string& s) {
    for (char c : s) {
        ASSERT_TRUE(Eventually([] { return (PortIn(COM1 + LSR) & LSR_THRE) != 0; }));
        PortOut(COM1 + THR, static_cast<Byte>(c));
    }
}

class LineTest : public ::testing::Test {
protected:
    void SetUp() override {
        PcReset();
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    }
    void TearDown() override {
        PcAttachLine(1, nullptr);
        line.reset();
        if (sv[1] >= 0) close(sv[1]);
        PcReset();
    }
    HostLine& Start(bool telnet = false, bool vt = false) {
        line = std::make_unique<HostLine>(1, PcUart(1), LineSocket(sv[0], true),
                                          LineOptions{telnet, false, vt});
        PcAttachLine(1, line.get());
        PortOut(COM1 + MCR, MCR_DTR | MCR_RTS);
        return *line;
    }
    Byte Msr() { return PortIn(COM1 + MSR); }
    int sv[2] = {-1, -1};
    std::unique_ptr<HostLine> line;
};

TEST(LineSpecTest, KindsAndOptions) {
    struct Case {
        const char* text;
        bool ok;
        LineSpec::Kind kind;
        const char* detail;  // path or host
        int number;          // fd or port
        bool telnet;
        int irq = -1;
        bool vt = false;
        bool utf8Auto = false;
    };
    using K = LineSpec::Kind;
    const Case cases[] = {
        {"/dev/ttyS1", true, K::Device, "/dev/ttyS1", 0, false},
        {"/dev/ttyUSB0,telnet", true, K::Device, "/dev/ttyUSB0", 0, true},
        {"fd:5", true, K::Fd, "", 5, false},
        {"fd:0,TELNET", true, K::Fd, "", 0, true},
        {"stdio", true, K::Stdio, "", 0, false},
        {"listen:2323", true, K::Listen, "", 2323, false},
        {"listen:0.0.0.0:23,telnet", true, K::Listen, "0.0.0.0", 23, true},
        {"listen:[::1]:2323", true, K::Listen, "::1", 2323, false},
        {"fd:x", false, K::Fd, "", 0, false},
        {"fd:", false, K::Fd, "", 0, false},
        {"listen:65535", true, K::Listen, "", 65535, false},
        {"listen:65536", false, K::Listen, "", 0, false},
        {"listen:0", false, K::Listen, "", 0, false},
        {"listen:99999", false, K::Listen, "", 0, false},
        {"listen:host:", false, K::Listen, "", 0, false},
        {"stdio,utf9", false, K::Stdio, "", 0, false},
        {"fd:3,irq=5", true, K::Fd, "", 3, false, 5},
        {"fd:3,telnet,IRQ=10", true, K::Fd, "", 3, true, 10},
        {"fd:3,irq=16", false, K::Fd, "", 3, false},
        {"fd:3,irq=", false, K::Fd, "", 3, false},
        {"", false, K::Device, "", 0, false},
        {"connect:bbs.example:2323", true, K::Connect, "bbs.example", 2323, false},
        {"connect:[::1]:23,telnet,vt", true, K::Connect, "::1", 23, true, -1, true},
        {"connect:bbs.example:65535", true, K::Connect, "bbs.example", 65535, false},
        {"connect:bbs.example:65536", false, K::Connect, "", 0, false},
        {"connect:2323", false, K::Connect, "", 0, false},
        {"connect::2323", false, K::Connect, "", 0, false},
        {"unix:/run/bbs/node1.sock,VT", true, K::Unix, "/run/bbs/node1.sock", 0, false, -1, true},
        {"unix:", false, K::Unix, "", 0, false},
        {"stdio,utf8", true, K::Stdio, "", 0, false, -1, true},  // a UTF-8 terminal is a VT one
        // Asked: VT only once the terminal says UTF-8.
        {"fd:3,utf8=auto", true, K::Fd, "", 3, false, -1, false, true},
        {"fd:3,telnet,UTF8=Auto,vt", true, K::Fd, "", 3, true, -1, true, true},
        {"fd:3,utf8=yes", false, K::Fd, "", 3, false},
    };
    for (const Case& c : cases) {
        LineSpec setting;
        char error[256] = "";
        bool ok = LineParseSpec(c.text, setting, error, sizeof error);
        EXPECT_EQ(ok, c.ok) << c.text << ": " << error;
        if (!ok) {
            EXPECT_NE(error[0], '\0') << c.text;
            continue;
        }
        EXPECT_EQ(setting.kind, c.kind) << c.text;
        EXPECT_EQ(setting.telnet, c.telnet) << c.text;
        EXPECT_EQ(setting.irq, c.irq) << c.text;
        EXPECT_EQ(setting.vt, c.vt) << c.text;
        EXPECT_EQ(setting.utf8Auto, c.utf8Auto) << c.text;
        if (c.kind == K::Device || c.kind == K::Unix) {
            EXPECT_STREQ(setting.path, c.detail);
        }
        if (c.kind == K::Listen || c.kind == K::Connect) {
            EXPECT_STREQ(setting.host, c.detail);
            EXPECT_EQ(setting.port, c.number);
        }
        if (c.kind == K::Fd) {
            EXPECT_EQ(setting.fd, c.number);
        }
    }
}

TEST_F(LineTest, BytesBothWaysAndCarrierWhileThePeerIsThere) {
    Start();
    EXPECT_EQ(Msr() & 0xF0, MSR_CTS | MSR_DSR | MSR_DCD);
    WriteFd(sv[1], B("hello\xFF\x00x"));
    EXPECT_EQ(Received(8), B("hello\xFF\x00x"));
    std::string screen;
    for (int i = 0; i < 3000; ++i) screen += static_cast<char>(i % 256);
    Send(screen);
    EXPECT_EQ(ReadFd(sv[1], screen.size()), screen);
}

TEST_F(LineTest, HangUpDropsCarrierKeepsCtsAndLetsTheSenderGoOn) {
    Start();
    Msr();
    close(sv[1]);
    sv[1] = -1;
    ASSERT_TRUE(Eventually([&] { return !(PcUart(1).State().msr & MSR_DCD); }));
    Byte msr = Msr();
    EXPECT_EQ(msr & 0xF0, MSR_CTS);
    EXPECT_TRUE(msr & MSR_DDCD);
    // Nobody to send to: nothing piles up.
    Send(std::string(3 * kTransmitSize, 'x'));
    EXPECT_TRUE(Eventually([] { return (PortIn(COM1 + LSR) & LSR_TEMT) != 0; }));
}

TEST_F(LineTest, ACallerWhoHungUpBeforeTheStartHasNoCarrierAtOnce) {
    close(sv[1]);
    sv[1] = -1;
    Start();
    EXPECT_EQ(Msr() & MSR_DCD, 0);
}

TEST_F(LineTest, ACallerWhoStopsReadingStallsTheSender) {
    int small = 4096;
    setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    setsockopt(sv[1], SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    Start();
    size_t written = 0;
    bool stalled = Eventually(
        [&] {
            for (int i = 0; i < 1000; ++i) {
                if (!(PortIn(COM1 + LSR) & LSR_THRE)) return true;
                PortOut(COM1 + THR, static_cast<Byte>(written++));
            }
            return false;
        },
        5000);
    ASSERT_TRUE(stalled) << written;
    std::string got = ReadFd(sv[1], written, 5000);
    EXPECT_EQ(got.size(), written);
    EXPECT_TRUE(PortIn(COM1 + LSR) & LSR_THRE);
}

TEST_F(LineTest, DroppingDtrHangsTheSocketUp) {
    Start();
    PortOut(COM1 + MCR, MCR_RTS);
    EXPECT_EQ(ReadFd(sv[1], 1), "");  // end of file for the peer
    EXPECT_TRUE(Eventually([&] { return !(PcUart(1).State().msr & MSR_DCD); }));
}

TEST_F(LineTest, AProgramGetsTheLineAndTheUartTakesNothingMeanwhile) {
    HostLine& l = Start();
    Send("Activating");
    int in = -1, out = -1;
    ASSERT_TRUE(l.HandOver(in, out));
    // The door's last words left before the program got the line.
    char buf[64];
    EXPECT_EQ(recv(sv[1], buf, sizeof buf, MSG_DONTWAIT), 10);
    WriteFd(sv[1], "abc");
    EXPECT_EQ(ReadFd(in, 3), "abc");
    WriteFd(out, "reply");
    EXPECT_EQ(ReadFd(sv[1], 5), "reply");
    EXPECT_EQ(PcUart(1).State().fifoCount, 0);
    l.TakeBack();
    WriteFd(sv[1], "d");
    EXPECT_EQ(Received(1), "d");
}

TEST_F(LineTest, TelnetEscapesBothWaysAndRelaysForAProgram) {
    HostLine& l = Start(true);
    std::string offer = ReadFd(sv[1], 15);
    EXPECT_EQ(offer.size(), 15u);
    // The caller agrees to binary both ways.
    WriteFd(sv[1], B("\xFF\xFD\x00\xFF\xFB\x00" "a\xFF\xFF" "b\xFF\xF1" "c"));
    EXPECT_EQ(Received(4), "a\xFF" "bc");
    Send("x\xFFy\r");
    EXPECT_EQ(ReadFd(sv[1], 5), "x\xFF\xFFy\r");

    int in = -1, out = -1;
    ASSERT_TRUE(l.HandOver(in, out));
    EXPECT_NE(in, sv[0]);  // a relay, not the socket itself
    WriteFd(sv[1], "\xFF\xFFq\xFF\xF1r");
    EXPECT_EQ(ReadFd(in, 3), "\xFFqr");
    std::string block;
    for (int i = 0; i < 70000; ++i) block += static_cast<char>(i % 256);
    std::thread child([&] { WriteFd(out, block); });
    size_t escapes = static_cast<size_t>(std::count(block.begin(), block.end(), '\xFF'));
    std::string wire = ReadFd(sv[1], block.size() + escapes, 5000);
    child.join();
    std::string decoded;
    for (size_t i = 0; i < wire.size(); ++i) {
        decoded += wire[i];
        if (static_cast<Byte>(wire[i]) == 0xFF) ++i;
    }
    EXPECT_EQ(decoded, block);
    l.TakeBack();
    WriteFd(sv[1], "\xFF\xFF");
    EXPECT_EQ(Received(1), "\xFF");
}

// Key and reply, many times over: the caller's bytes come in on the line's
// thread while the door's thread sends each reply as it begins to wait
// (under ThreadSanitizer, the check that both share the line soundly).
TEST_F(LineTest, EachReplyLeavesAsTheDoorWaitsWhileTheCallerTypes) {
    Start(true);
    ReadFd(sv[1], 15);  // the telnet offer
    std::string replies;
    for (int i = 0; i < 300; ++i) {
        WriteFd(sv[1], std::string(1, static_cast<char>('a' + i % 26)));
        std::string key = Received(1);
        ASSERT_EQ(key.size(), 1u);
        std::string reply = key + "\xFF\r\n";
        Send(reply);
        LineDoorWaits();
        replies += reply;
    }
    std::string wire = ReadFd(sv[1], replies.size() + 300, 5000);
    std::string decoded;
    for (size_t i = 0; i < wire.size(); ++i) {
        decoded += wire[i];
        if (static_cast<Byte>(wire[i]) == 0xFF) ++i;  // IAC doubled
    }
    EXPECT_EQ(decoded, replies);
}

// Once the door's waits watch the line, a key wakes the door's thread only;
// the line's thread reads the caller again whenever the door is away from
// those waits: in a Delay (whose wait watches nothing), or busy, or in a
// program's run. The caller's bytes reach the UART all the same.
TEST_F(LineTest, TheCallersBytesReachTheUartWhileTheDoorIsAwayFromItsWaits) {
    auto dataReady = [] { return (PcUart(1).Read(LSR) & LSR_DATA_READY) != 0; };
    for (bool inDelay : {false, true}) {
        SCOPED_TRACE(inDelay ? "in a Delay" : "away, not waiting");
        TearDown();
        SetUp();
        Start();
        HostIdle(1000);  // the door has waited on the line: it watches it from now on
        if (!inDelay) {
            WriteFd(sv[1], "a");
            EXPECT_TRUE(Eventually(dataReady));
        } else {
            bool seen = false;
            std::thread caller([&] {
                WriteFd(sv[1], "a");
                seen = Eventually(dataReady, 700);
            });
            Delay(800);
            caller.join();
            EXPECT_TRUE(seen) << "the byte waited for the door's next wait";
        }
        EXPECT_EQ(Received(1), "a");
    }
}

// The first byte the door writes after the caller's bytes came leaves at
// once, in a write of its own; the rest of the answer as the door waits.
TEST_F(LineTest, AnAnswerBeginsToLeaveWithItsFirstByte) {
    Start();
    HostIdle(1000);
    for (const char* key : {"y", "n"}) {
        WriteFd(sv[1], key);
        ASSERT_EQ(Received(1), key);
        long long before = line->HostWrites();
        PortOut(COM1 + THR, 'Y');
        EXPECT_EQ(line->HostWrites(), before + 1) << "the first byte waited for the rest";
        EXPECT_EQ(ReadFd(sv[1], 1), "Y");
        Send("es\r\n");
        LineDoorWaits();
        EXPECT_EQ(ReadFd(sv[1], 4), "es\r\n");
    }
}

// The caller's VT terminal gets FF and ESC [2J as clear-and-home; a program
// on the line (through the telnet relay here) gets the line raw.
TEST_F(LineTest, VtClearingIsForTheDoorsTextOnly) {
    HostLine& l = Start(true, true);
    ReadFd(sv[1], 15);  // the telnet offer
    Send("\x0c" "a\x1b[2J");
    EXPECT_EQ(ReadFd(sv[1], 15), "\x1b[2J\x1b[Ha\x1b[2J\x1b[H");
    int in = -1, out = -1;
    ASSERT_TRUE(l.HandOver(in, out));
    WriteFd(out, "\x0c\x1b[2J");
    EXPECT_EQ(ReadFd(sv[1], 5), "\x0c\x1b[2J");
    l.TakeBack();
    Send("\x0c");
    EXPECT_EQ(ReadFd(sv[1], 7), "\x1b[2J\x1b[H");
}

// Whatever processing the line's options add, a screenful the door writes
// reaches a caller who reads it: telnet, UTF-8 and VT together may make 42
// bytes of one, which must not keep the pump from taking a step.
TEST_F(LineTest, AScreenfulLeavesWhateverTheLinesOptions) {
    std::string screen;
    for (int i = 0; i < 4096; ++i) screen += static_cast<char>('a' + i % 26);  // the same on every line
    for (int options = 0; options < 8; ++options) {
        LineOptions o{(options & 1) != 0, (options & 2) != 0, (options & 4) != 0};
        SCOPED_TRACE(std::string(o.telnet ? "telnet " : "") + (o.utf8 ? "utf8 " : "") + (o.vt ? "vt" : ""));
        if (options > 0) {
            TearDown();
            SetUp();
        }
        line = std::make_unique<HostLine>(1, PcUart(1), LineSocket(sv[0], true), o);
        PcAttachLine(1, line.get());
        PortOut(COM1 + MCR, MCR_DTR | MCR_RTS | MCR_OUT2);
        if (o.telnet) {
            ASSERT_EQ(ReadFd(sv[1], 15).size(), 15u);  // the offer
        }
        Send(screen);
        LineDoorWaits();
        EXPECT_EQ(ReadFd(sv[1], screen.size()), screen);
    }
}

TEST_F(LineTest, APtyStandsInForASerialDevice) {
    int master, slave;
    char name[256];
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    char error[256];
    std::unique_ptr<LineEnd> device = LineOpenDevice(name, error, sizeof error);
    ASSERT_TRUE(device) << error;
    termios raw{};
    tcgetattr(slave, &raw);
    EXPECT_FALSE(raw.c_lflag & ICANON);  // a terminal: set raw as it opened
    line = std::make_unique<HostLine>(1, PcUart(1), std::move(device));
    PcAttachLine(1, line.get());
    // 2400 bits/s, 7 data bits, even parity, 2 stop bits; a pty keeps CS8
    // without parity whatever it is asked, so only speed and stop bits show.
    PortOut(COM1 + LCR, 0x9E);
    PortOut(COM1 + DLL, 48);
    PortOut(COM1 + DLM, 0);
    PortOut(COM1 + LCR, 0x1E);
    termios t{};
    EXPECT_TRUE(Eventually([&] {
        tcgetattr(slave, &t);
        return (t.c_cflag & CSTOPB) && cfgetospeed(&t) == B2400;
    }));
    EXPECT_FALSE(t.c_lflag & (ICANON | ECHO));
    // Divisor 0: the line keeps its speed.
    PortOut(COM1 + LCR, 0x83);
    PortOut(COM1 + DLL, 0);
    PortOut(COM1 + LCR, 0x03);
    EXPECT_TRUE(Eventually([&] {
        tcgetattr(slave, &t);
        return !(t.c_cflag & CSTOPB);
    }));
    EXPECT_EQ(cfgetospeed(&t), B2400);

    WriteFd(master, "pty\r\n");
    EXPECT_EQ(Received(5), "pty\r\n");
    Send("out\n");
    EXPECT_EQ(ReadFd(master, 4), "out\n");
    close(master);
    EXPECT_TRUE(Eventually([&] { return !(PcUart(1).State().msr & MSR_DCD); }));
    PcAttachLine(1, nullptr);
    line.reset();
    close(slave);
}

// The far end of a line that notes the speed and format it had been given
// when the door's first bytes reached it. Its first Apply waits for the
// test: the line's thread is held up there, as on a loaded machine, while
// the door programs the UART and writes its first text.
struct SlowToStartEnd : LineEnd {
    explicit SlowToStartEnd(int fd) : fd(fd) {}
    int ReadFd() const override { return fd; }
    int WriteFd() const override { return fd; }
    ssize_t Read(Byte* buf, size_t n) override { return recv(fd, buf, n, MSG_DONTWAIT); }
    ssize_t Write(const Byte* buf, size_t n) override {
        std::lock_guard<std::mutex> lock(m);
        if (!wrote) {
            wrote = true;
            atFirstWrite = applied;
        }
        return send(fd, buf, n, MSG_DONTWAIT | MSG_NOSIGNAL);
    }
    void Apply(const UartControl& c) override {
        std::unique_lock<std::mutex> lock(m);
        applied = c;
        if (entered) return;
        entered = true;
        cv.notify_all();
        cv.wait(lock, [&] { return released; });
    }
    void WaitEntered() {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return entered; });
    }
    void Release() {
        std::lock_guard<std::mutex> lock(m);
        released = true;
        cv.notify_all();
    }

    int fd;
    std::mutex m;
    std::condition_variable cv;
    bool entered = false, released = false, wrote = false;
    UartControl applied{}, atFirstWrite{};
};

TEST_F(LineTest, NothingIsWrittenBeforeTheSpeedAndFormatAreSet) {
    auto owned = std::make_unique<SlowToStartEnd>(sv[0]);
    SlowToStartEnd& end = *owned;
    line = std::make_unique<HostLine>(1, PcUart(1), std::move(owned));
    PcAttachLine(1, line.get());
    end.WaitEntered();
    // 19200 bits/s, 8N1, then the banner, and the door waits.
    PortOut(COM1 + LCR, LCR_DLAB | 0x03);
    PortOut(COM1 + DLL, 6);
    PortOut(COM1 + DLM, 0);
    PortOut(COM1 + LCR, 0x03);
    PortOut(COM1 + MCR, MCR_DTR | MCR_RTS | MCR_OUT2);
    Send("banner");
    LineDoorWaits();
    end.Release();
    EXPECT_EQ(ReadFd(sv[1], 6), "banner");
    std::lock_guard<std::mutex> lock(end.m);
    EXPECT_EQ(end.atFirstWrite.divisor, 6);
    EXPECT_EQ(end.atFirstWrite.lcr, 0x03);
    EXPECT_EQ(end.atFirstWrite.mcr & MCR_DTR, MCR_DTR);
}

TEST_F(LineTest, ATcpCallerOnAListener) {
    int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    getsockname(probe, reinterpret_cast<sockaddr*>(&a), &len);
    int port = ntohs(a.sin_port);
    close(probe);

    std::unique_ptr<LineEnd> end;
    char error[256] = "";
    bool ok = false;
    std::thread waiter([&] {
        end = LineOpenListen("", port, error, sizeof error);
        ok = end != nullptr;
    });
    int caller = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_TRUE(Eventually([&] {
        return connect(caller, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }));
    waiter.join();
    ASSERT_TRUE(ok) << error;
    line = std::make_unique<HostLine>(1, PcUart(1), std::move(end));
    PcAttachLine(1, line.get());
    WriteFd(caller, "tcp");
    EXPECT_EQ(Received(3), "tcp");
    Send("ok");
    EXPECT_EQ(ReadFd(caller, 2), "ok");
    close(caller);
}

TEST_F(LineTest, ALineThatCannotBeOpenedIsSaidOnceAndHasNoCarrier) {
    int err[2];
    ASSERT_EQ(pipe(err), 0);
    int saved = dup(2);
    dup2(err[1], 2);
    setenv("DOOR_COM3", "/nonexistent/ttyS9", 1);
    UartLine* opened = LineOpenForCom(3, PcUart(3));
    setenv("DOOR_COM3", "fd:3,bogus", 1);
    UartLine* bogus = LineOpenForCom(3, PcUart(3));
    unsetenv("DOOR_COM3");
    dup2(saved, 2);
    close(saved);
    close(err[1]);
    std::string said = ReadFd(err[0], 4096, 200);
    close(err[0]);
    EXPECT_EQ(opened, nullptr);
    EXPECT_EQ(bogus, nullptr);
    EXPECT_NE(said.find("COM3 (DOOR_COM3=/nonexistent/ttyS9)"), std::string::npos) << said;
    EXPECT_NE(said.find("No such file or directory"), std::string::npos) << said;
    EXPECT_NE(said.find("unknown option \"bogus\""), std::string::npos) << said;
    EXPECT_EQ(PortIn(0x3E8 + MSR) & MSR_DCD, 0);
}

TEST_F(LineTest, TheCommandShellNeverGetsTheCallersLine) {
    char setting[32];
    snprintf(setting, sizeof setting, "fd:%d", sv[0]);
    setenv("DOOR_COM4", setting, 1);
    setenv("COMSPEC", "/bin/sh", 1);
    LineInstall();
    PcSetLineOpener(nullptr);
    UartLine* opened = LineOpenForCom(4, PcUart(4));
    unsetenv("DOOR_COM4");
    ASSERT_NE(opened, nullptr);
    PcAttachLine(4, opened);
    PortOut(0x2E8 + MCR, MCR_DTR | MCR_RTS | MCR_OUT2);
    ProgramLineHook* hook = DosGetProgramLineHook();
    int in = -1, out = -1;
    EXPECT_FALSE(hook->Acquire("/bin/sh", in, out));
    EXPECT_TRUE(hook->Acquire("/bin/cat", in, out));
    EXPECT_EQ(in, sv[0]);
    hook->Release();
    DosSetProgramLineHook(nullptr);
    PcAttachLine(4, nullptr);
    unsetenv("COMSPEC");
    // The line stays registered for the process; stop its thread.
    static_cast<HostLine*>(opened)->Stop();
}
}  // namespace
