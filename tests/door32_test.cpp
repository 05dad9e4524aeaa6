// A caller handed over in a drop file, DOOR32.SYS or BBSDEV.DRP: which line
// COM1 becomes (the handle, with telnet for DOOR32.SYS comm type 2;
// standard input and output for handle -1 or "stdio"; UTF-8 when BBSDEV.DRP
// says so; DOOR_COM1 over it; options added to it), what the sysop is told
// when the handle is no open descriptor.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "framework/dropfiles.h"
#include "session/session.h"
#include "platform/host/tty.h"
#include "platform/host/line/line.h"
#include "platform/host/line/handle.h"
#include "platform/pc/pc.h"
#include "platform/pc/uart.h"
#include "support/door_fixture.h"
#include "support/fd_read.h"

namespace {
using namespace uart;
constexpr Word COM1 = 0x3F8;

// Standard error, where a line that cannot be opened is said, while it lives.
class StderrCapture {
public:
    StderrCapture() {
        if (pipe(pipe_) != 0) return;
        saved_ = dup(2);
        dup2(pipe_[1], 2);
    }
    std::string Take() {
        dup2(saved_, 2);
        close(saved_);
        close(pipe_[1]);
        std::string s = ReadFd(pipe_[0], 4096, 100);
        close(pipe_[0]);
        return s;
    }

private:
    int pipe_[2] = {-1, -1};
    int saved_ = -1;
};

class Door32LineTest : public DoorTest {
protected:
    void SetUp() override {
        DoorTest::SetUp();
        LineForgetHandles();
        unsetenv("DOOR_COM1");
        dir = std::make_unique<DoorDir>();
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, handed), 0);
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, other), 0);
    }
    void TearDown() override {
        StopLine();
        for (int* fd : {&handed[0], &handed[1], &other[0], &other[1]}) {
            if (*fd >= 0) close(*fd);
            *fd = -1;
        }
        dir.reset();
        unsetenv("DOOR_COM1");
        LineForgetHandles();
        PcReset();
        DoorTest::TearDown();
    }

    // A fresh fixture for one case of a table, DOOR_COM1 set when com1 is
    // given ("<other>": the other socket pair's door end).
    void StartCase(const char* com1) {
        TearDown();
        SetUp();
        std::string otherSpec = "fd:" + std::to_string(other[1]);
        if (com1) setenv("DOOR_COM1", std::string(com1) == "<other>" ? otherSpec.c_str() : com1, 1);
    }

    // Reads a DOOR32.SYS of the comm type and handle, then opens COM1.
    void ReadAndOpen(int commType, const std::string& handle) {
        ReadAndOpen("DOOR32.SYS", std::to_string(commType) + "\r\n" + handle +
                                      "\r\n0\r\nBBS\r\n1\r\nGrace Hopper\r\ngrace\r\n10\r\n30\r\n1\r\n1\r\n",
                    ReadDoor32Sys);
    }
    void ReadAndOpen(const char* name, const std::string& text, void (*reader)()) {
        dir->Write(name, text);
        DoorSessionReset();
        PStrSet(DoorSession.dropFileDir, (dir->DosPath() + "\\").c_str());
        ASSERT_EQ(ExitCodeOf(reader), -1);
        StderrCapture capture;
        line = LineOpenForCom(1, PcUart(1));
        said = capture.Take();
        if (line) PcAttachLine(1, line);
        PortOut(COM1 + MCR, MCR_DTR | MCR_RTS | MCR_OUT2);
    }
    void StopLine() {
        PcAttachLine(1, nullptr);
        if (line) static_cast<HostLine*>(line)->Stop();
        line = nullptr;
    }
    void Send(const std::string& s) {
        for (char c : s) {
            auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
            while (!(PortIn(COM1 + LSR) & LSR_THRE) && std::chrono::steady_clock::now() < end) {
            }
            PortOut(COM1 + THR, static_cast<Byte>(c));
        }
    }

    int handed[2] = {-1, -1}, other[2] = {-1, -1};
    UartLine* line = nullptr;
    std::string said;
    std::unique_ptr<DoorDir> dir;
};

TEST_F(Door32LineTest, COM1IsTheHandleUnlessTheSysopNamedIt) {
    struct Case {
        const char* what;
        int commType;
        bool handleIsOurs;      // line 2 names handed[1]; else the text below
        const char* handle;
        const char* com1;       // DOOR_COM1, "<other>" for the other socket; nullptr unset
        bool toOther;           // the door's bytes arrive on the other socket
        std::string arrives;    // what the peer reads first for "A\xFE"
    };
    const std::string telnetOffer("\xFF\xFB\x01\xFF\xFB\x03\xFF\xFB\x00\xFF\xFD\x03\xFF\xFD\x00", 15);
    const Case cases[] = {
        {"comm type 1: the handle, raw", 1, true, "", nullptr, false, "A\xFE"},
        {"comm type 2: the handle with telnet", 2, true, "", nullptr, false, telnetOffer + "A\xFE"},
        {"comm type 2, options added: telnet and UTF-8", 2, true, "", ",utf8", false,
         telnetOffer + "A\xE2\x96\xA0"},
        {"comm type 1, DOOR_COM1 names another line", 1, true, "", "<other>", true, "A\xFE"},
        {"comm type 0, DOOR_COM1 names the line", 0, false, "0", "<other>", true, "A\xFE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StartCase(c.com1);
        ReadAndOpen(c.commType, c.handleIsOurs ? std::to_string(handed[1]) : c.handle);
        ASSERT_NE(line, nullptr) << said;
        EXPECT_EQ(DoorSession.comPort, 1);
        EXPECT_EQ(DoorSession.baudRate, 38400);
        EXPECT_NE(PortIn(COM1 + MSR) & MSR_DCD, 0);
        Send("A\xFE");
        int peer = c.toOther ? other[0] : handed[0];
        EXPECT_EQ(ReadFd(peer, c.arrives.size()), c.arrives);
    }
}

TEST_F(Door32LineTest, AHandleThatIsNoOpenDescriptorIsSaidAndGivesNoCarrier) {
    struct Case {
        const char* what;
        const char* handle;
        const char* com1;
        std::string says;
    } cases[] = {
        {"handle -2 with comm type 2", "-2", nullptr, "COM1 (handle -2 from the drop file) cannot be used: "
                                                      "the BBS gave no open handle; name the caller's line in "
                                                      "DOOR_COM1 (DOOR_COM1=stdio when"},
        {"a closed descriptor", "250", nullptr,
         "COM1 (handle 250 from the drop file) cannot be used: descriptor 250 is not open. "
         "The port shows no carrier."},
        {"handle -2 with options only", "-2", ",utf8", "COM1 (handle -2 from the drop file)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        if (c.com1) setenv("DOOR_COM1", c.com1, 1);
        ReadAndOpen(2, c.handle);
        EXPECT_EQ(line, nullptr);
        EXPECT_NE(said.find(c.says), std::string::npos) << said;
        EXPECT_EQ(DoorSession.comPort, 1);  // a caller still, never taken for a local one
        EXPECT_EQ(PortIn(COM1 + MSR) & MSR_DCD, 0);
    }
}

// BBSDEV.DRP with the communications type, its parameter and the encoding.
std::string Bbsdev(const std::string& comm, const std::string& parameter, const char* encoding) {
    std::string text;
    for (const std::string& l : {std::string("1.0"), comm, parameter, std::string("Grace Hopper"),
                                 std::string("550e8400-e29b-41d4-a716-446655440000"), std::string("80"),
                                 std::string("25"), std::string("Y"), std::string("N"), std::string(""),
                                 std::string(""), std::string(encoding), std::string("en-US"),
                                 std::string("ENiGMA 0.5.0"), std::string("Marrowgate BBS"),
                                 std::string("Sysop"), std::string("90"), std::string("1"), std::string("Y")})
        text += l + "\r\n";
    return text;
}

// Standard input and output, the line a package's own relay gives (DOOR32.SYS
// handle -1, BBSDEV.DRP "stdio"), and the caller's encoding from BBSDEV.DRP
// line 12 on whichever line the file hands over. While a case runs, the
// test's descriptors 0 and 1 are the handed socket.
TEST_F(Door32LineTest, StandardInputAndOutputAndTheCallersEncoding) {
    struct Case {
        const char* what;
        bool door32;          // else BBSDEV.DRP
        int commType;         // DOOR32.SYS
        const char* comm;     // BBSDEV.DRP line 2
        const char* handle;   // DOOR32.SYS line 2 or BBSDEV.DRP line 3; "<ours>": handed[1]
        const char* encoding; // BBSDEV.DRP line 12
        const char* com1;     // DOOR_COM1, "<other>" for the other socket; nullptr unset
        bool onStdio;         // descriptors 0 and 1 are handed[1]
        bool toOther;
        std::string arrives;  // what the peer reads first for "A\xFE"
    };
    const std::string utf8Square = "A\xE2\x96\xA0";
    const Case cases[] = {
        {"DOOR32.SYS comm type 2, handle -1: no telnet", true, 2, "", "-1", "", nullptr, true, false, "A\xFE"},
        {"DOOR32.SYS comm type 1, handle -1", true, 1, "", "-1", "", nullptr, true, false, "A\xFE"},
        {"DOOR32.SYS handle -1, options added", true, 2, "", "-1", "", ",utf8", true, false, utf8Square},
        {"DOOR32.SYS handle -1, DOOR_COM1 names another line", true, 2, "", "-1", "", "<other>", true, true,
         "A\xFE"},
        {"BBSDEV stdio, IBM437", false, 0, "stdio", "", "IBM437", nullptr, true, false, "A\xFE"},
        {"BBSDEV stdio, UTF-8", false, 0, "stdio", "", "UTF-8", nullptr, true, false, utf8Square},
        {"BBSDEV socket, IBM437: raw", false, 0, "socket", "<ours>", "IBM437", nullptr, false, false, "A\xFE"},
        {"BBSDEV socket, utf-8 in lower case", false, 0, "socket", "<ours>", "utf-8", nullptr, false, false,
         utf8Square},
        {"BBSDEV socket, UTF-8, and the sysop's telnet added", false, 0, "socket", "<ours>", "UTF-8", ",telnet",
         false, false, std::string("\xFF\xFB\x01\xFF\xFB\x03\xFF\xFB\x00\xFF\xFD\x03\xFF\xFD\x00", 15) + utf8Square},
        {"BBSDEV socket, UTF-8, DOOR_COM1 names another line: his setting as it is", false, 0, "socket", "<ours>",
         "UTF-8", "<other>", false, true, "A\xFE"},
        {"BBSDEV local, DOOR_COM1 names the line", false, 0, "local", "", "UTF-8", "<other>", false, true,
         "A\xFE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StartCase(c.com1);
        std::string handle = std::string(c.handle) == "<ours>" ? std::to_string(handed[1]) : c.handle;
        int saved[2] = {-1, -1};
        if (c.onStdio) {
            std::fflush(stdout);
            saved[0] = dup(0);
            saved[1] = dup(1);
            dup2(handed[1], 0);
            dup2(handed[1], 1);
        }
        if (c.door32)
            ReadAndOpen(c.commType, handle);
        else
            ReadAndOpen("BBSDEV.DRP", Bbsdev(c.comm, handle, c.encoding), ReadBbsdevDrp);
        bool opened = line != nullptr;
        bool carrier = PortIn(COM1 + MSR) & MSR_DCD;
        std::string got;
        if (opened) {
            Send("A\xFE");
            got = ReadFd(c.toOther ? other[0] : handed[0], c.arrives.size());
        }
        StopLine();
        if (c.onStdio) {
            for (int fd : {0, 1}) {
                dup2(saved[fd], fd);
                close(saved[fd]);
            }
        }
        HostForgetCallerLines();
        ASSERT_TRUE(opened) << said;
        EXPECT_EQ(DoorSession.comPort, 1);
        EXPECT_EQ(DoorSession.baudRate, 38400);
        EXPECT_TRUE(carrier);
        EXPECT_EQ(got, c.arrives);
    }
}

}  // namespace
