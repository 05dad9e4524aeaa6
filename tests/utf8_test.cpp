// Lines with ,utf8: the codec against glibc's CP437 table and across split
// sequences; a real line on a socket pair, alone and under telnet, rendered
// by libvterm in UTF-8 mode; a program run on the line gets it raw; and a
// chat whose divider the caller sees as "═" while the caller's "ü" and "é"
// reach the local screen as code page 437.
#include <iconv.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "session/session.h"
#include "platform/pc/keyboard.h"
#include "platform/host/line/line.h"
#include "platform/host/line/utf8.h"
#include "platform/pc/pc.h"
#include "platform/pc/uart.h"
#include "platform/pc/video.h"
#include "serial/com.h"
#include "support/door_fixture.h"
#include "support/fd_read.h"
#include "support/vterm_screen.h"
#include "sysop/sysop.h"
#include "terminal/status.h"

namespace {
using namespace uart;
using Clock = std::chrono::steady_clock;

// The length is passed in because the table test encodes byte 0, and a C string would end there.
std::string Bytes(const Byte* p, size_t n) { return std::string(reinterpret_cast<const char*>(p), n); }

// The codec comes by reference because a sequence begun in one call may be completed in the next:
// after "\xE2" alone it must still know that lead when "\x95\x90" follows. The output buffer holds
// 64 bytes, so keep test inputs short.
std::string Decode(Utf8Codec& codec, const std::string& in) {
    Byte out[64];
    size_t n = codec.Decode(reinterpret_cast<const Byte*>(in.data()), in.size(), out);
    return Bytes(out, n);
}

// Glibc serves as the independent reference. Each byte is encoded and compared with iconv's
// result, then that result is decoded and must give the byte back, so a wrong table entry shows in
// at least one direction.
TEST(Utf8Codec, EveryByteAsGlibcsCodePage437AndBack) {
    iconv_t cd = iconv_open("UTF-8", "CP437");
    ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
    for (int b = 0; b < 256; ++b) {
        char in = static_cast<char>(b), out[8];
        char* ip = &in;
        char* op = out;
        size_t il = 1, ol = sizeof out;
        ASSERT_NE(iconv(cd, &ip, &il, &op, &ol), static_cast<size_t>(-1)) << b;
        // iconv lowers ol by what it writes, so the difference is the length of the character:
        // byte 0xCD becomes E2 95 90, ol falls from 8 to 5, and three bytes are kept.
        std::string reference(out, sizeof out - ol);
        Byte byte = static_cast<Byte>(b), encoded[4];
        size_t n = Utf8Codec::Encode(&byte, 1, encoded);
        EXPECT_EQ(Bytes(encoded, n), reference) << "byte " << b;
        // A fresh codec for each byte keeps an unfinished sequence from one failure out of the
        // next comparison.
        Utf8Codec codec;
        EXPECT_EQ(Decode(codec, reference), std::string(1, in)) << "byte " << b;
    }
    iconv_close(cd);
}

TEST(Utf8Codec, CallersCharactersWhateverWayTheyAreSplit) {
    struct Case {
        const char* what;
        std::string in, out;
    } cases[] = {
        {"u and e with accents", "\xC3\xBC\xC3\xA9", "\x81\x82"},
        {"box drawing and the block", "\xE2\x95\x90\xE2\x96\xA0", "\xCD\xFE"},
        {"Greek beta for sharp s", "\xCE\xB2", "\xE1"},
        {"the euro sign has no byte", "\xE2\x82\xAC", "?"},
        {"a four-byte character", "\xF0\x9F\x98\x80", "?"},
        {"a smiley is a glyph, not a key", "\xE2\x98\xBA", "?"},
        {"ANSI and control bytes pass", "\x1b[A\r\n\x08\x7F", "\x1b[A\r\n\x08\x7F"},
        {"a stray continuation byte", "a\x80z", "a?z"},
        {"a sequence cut short by ASCII", "\xC3" "A", "?A"},
        {"cut short by another lead", "\xE2\x95\xC3\xBC", "?\x81"},
        {"overlong forms", "\xC0\xAF\xE0\x80\xAF", "???"},
        {"a surrogate", "\xED\xA0\x80", "?"},
        {"bytes that start nothing", "\xF5\xFF", "??"},
    };
    for (const Case& c : cases) {
        // The two cuts divide the input into three pieces, some of them empty. For the three bytes
        // of the euro sign that makes ten splits, among them 1 and 2, where each byte arrives in
        // its own call. The result must not depend on the split.
        for (size_t cut = 0; cut <= c.in.size(); ++cut) {
            for (size_t cut2 = cut; cut2 <= c.in.size(); ++cut2) {
                Utf8Codec codec;
                std::string got = Decode(codec, c.in.substr(0, cut));
                got += Decode(codec, c.in.substr(cut, cut2 - cut));
                got += Decode(codec, c.in.substr(cut2));
                EXPECT_EQ(got, c.out) << c.what << ", split at " << cut << " and " << cut2;
            }
        }
    }
}

// ---- A line on a socket pair ----------------------------------------------------
constexpr Word COM1 = 0x3F8;

class Utf8LineTest : public ::testing::Test {
protected:
    void SetUp() override {
        PcReset();
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    }
    // The line is detached before it is destroyed, since PcAttachLine was given a bare pointer to
    // it. The tests also call this by hand to start over on a new socket pair, so it has to work
    // when no line was started.
    void TearDown() override {
        PcAttachLine(1, nullptr);
        line.reset();
        close(sv[1]);
        PcReset();
    }
    // sv[0] is the door's end of the pair and sv[1] the caller's. The second option turns on UTF-8
    // in both modes; only telnet varies.
    void Start(bool telnet) {
        line = std::make_unique<HostLine>(1, PcUart(1), LineSocket(sv[0], true),
                                          LineOptions{telnet, true});
        PcAttachLine(1, line.get());
        PortOut(COM1 + MCR, MCR_DTR | MCR_RTS);
    }
    // Works like a polling serial driver: a byte goes to the transmit register once the line
    // status says it is empty. The two seconds are counted per byte, and when they run out the
    // byte is written anyway.
    void Send(const std::string& s) {
        for (char c : s) {
            auto end = Clock::now() + std::chrono::seconds(2);
            while (!(PortIn(COM1 + LSR) & LSR_THRE) && Clock::now() < end) {
            }
            PortOut(COM1 + THR, static_cast<Byte>(c));
        }
    }
    // The inner loop drains whatever is ready, so the result can be longer than want, and a
    // surplus byte that is already there fails the caller's comparison. After three seconds it
    // returns what it has.
    std::string Received(size_t want) {
        std::string s;
        auto end = Clock::now() + std::chrono::seconds(3);
        while (s.size() < want && Clock::now() < end)
            while (PortIn(COM1 + LSR) & LSR_DATA_READY) s += static_cast<char>(PortIn(COM1 + RBR));
        return s;
    }
    int sv[2] = {-1, -1};
    std::unique_ptr<HostLine> line;
};

TEST_F(Utf8LineTest, TheCallersTerminalShowsTheGlyphsAndTheCallersKeysArriveAsBytes) {
    for (bool telnet : {false, true}) {
        SCOPED_TRACE(telnet ? "with telnet" : "alone");
        // The framework has already run SetUp once, so each pass first drops the pair and line it
        // finds and builds new ones. The last pass is cleaned up by the framework's own TearDown.
        TearDown();
        SetUp();
        Start(telnet);
        // Five telnet commands of three bytes: WILL echo, suppress go-ahead and binary, then DO
        // suppress go-ahead and binary. The length is explicit because binary is option 0, which
        // would end a C string early.
        const std::string offer("\xFF\xFB\x01\xFF\xFB\x03\xFF\xFB\x00\xFF\xFD\x03\xFF\xFD\x00", 15);
        if (telnet) {
            // The offer has to be read off first, or it would stand in front of the door's text in
            // the next read.
            ASSERT_EQ(ReadFd(sv[1], offer.size()), offer);
        }
        // Colour, the banner's squares, a divider, NBSP (255: no IAC on the wire).
        std::string door = "\x1b[0;1;32m\xFE Hi \xFE\r\n\xCD\xCD\xCD\xFF|\x07";
        Send(door);
        std::string wire = "\x1b[0;1;32m\xE2\x96\xA0 Hi \xE2\x96\xA0\r\n\xE2\x95\x90\xE2\x95\x90\xE2\x95\x90\xC2\xA0|\x07";
        std::string got = ReadFd(sv[1], wire.size());
        EXPECT_EQ(got, wire);
        VtermScreen screen;
        screen.Feed(got);
        EXPECT_EQ(screen.RowText(1), "■ Hi ■");
        EXPECT_EQ(screen.Fg(1, 1), 2);
        EXPECT_TRUE(screen.Bold(1, 1));
        EXPECT_EQ(screen.RowText(2), "═══\u00A0|");
        EXPECT_EQ(screen.Bells(), 1);
        // Typed one byte at a time, as a slow terminal would send it.
        std::string typed = "\xC3\xBC\xC3\xA9\xE2\x82\xAC\x1b[A";
        for (char c : typed) {
            ASSERT_EQ(write(sv[1], &c, 1), 1);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // Six bytes: one each for ü and é, a question mark for the euro sign, and the three of the
        // cursor key.
        EXPECT_EQ(Received(6), "\x81\x82?\x1b[A");
    }
}

TEST_F(Utf8LineTest, AProgramOnTheLineGetsItRaw) {
    // Alone: the program has the descriptor itself.
    Start(false);
    int in = -1, out = -1;
    ASSERT_TRUE(line->HandOver(in, out));
    EXPECT_EQ(in, sv[0]);
    line->TakeBack();
    // Under telnet: the relay carries 8-bit bytes, telnet escaping only.
    TearDown();
    SetUp();
    Start(true);
    ReadFd(sv[1], 15);
    ASSERT_TRUE(line->HandOver(in, out));
    ASSERT_EQ(write(out, "\x81\xFE\xFF", 3), 3);
    // Three bytes become four: only 255 is doubled, as telnet requires, while 0x81 and 0xFE pass
    // without becoming UTF-8.
    EXPECT_EQ(ReadFd(sv[1], 4), "\x81\xFE\xFF\xFF");
    ASSERT_EQ(write(sv[1], "\xC3\xBC\xFF\xFF", 4), 4);
    EXPECT_EQ(ReadFd(in, 3), "\xC3\xBC\xFF");
    // A character begun for the program is not finished for the door.
    ASSERT_EQ(write(sv[1], "\xC3", 1), 1);
    EXPECT_EQ(ReadFd(in, 1), "\xC3");
    line->TakeBack();
    ASSERT_EQ(write(sv[1], "\xA9" "\xC3\xA9", 3), 3);
    // The 0xC3 went to the program, so 0xA9 is now a stray continuation byte and gives "?", and
    // the whole pair after it gives 0x82. Had the codec kept that lead, the result would be two
    // 0x82.
    EXPECT_EQ(Received(2), "?\x82");
    Send("\x82");
    EXPECT_EQ(ReadFd(sv[1], 2), "\xC3\xA9");
}

// ---- A chat with a caller whose terminal speaks UTF-8 ------------------------------
// The caller's terminal on its own thread: libvterm renders what arrives and
// the cursor-position probe is answered, as a terminal answers it.
class CallerTerminal {
public:
    explicit CallerTerminal(int fd) : fd_(fd), thread_([this] { Run(); }) {}
    // Run looks at done_ between polls of 10 ms, so the join returns soon even when nothing
    // arrives.
    ~CallerTerminal() {
        done_ = true;
        thread_.join();
    }
    bool Shows(const std::string& utf8) {
        std::lock_guard<std::mutex> lock(mutex_);
        return screen_.Contains(utf8);
    }
    std::string Row(int row) {
        std::lock_guard<std::mutex> lock(mutex_);
        return screen_.RowText(row);
    }
    void Type(const std::string& bytes) { (void)!write(fd_, bytes.data(), bytes.size()); }

private:
    void Run() {
        while (!done_) {
            pollfd p = {fd_, POLLIN, 0};
            if (poll(&p, 1, 10) <= 0) continue;
            char buf[4096];
            ssize_t r = read(fd_, buf, sizeof buf);
            if (r <= 0) return;
            std::string bytes(buf, static_cast<size_t>(r));
            // The test's thread reads the screen through Shows and Row while this one feeds it.
            // Type takes no lock, so it can be called below with the mutex held.
            std::lock_guard<std::mutex> lock(mutex_);
            screen_.Feed(bytes);
            if (bytes.find("\x1b[6n") != std::string::npos) Type("\x1b[1;1R");
        }
    }
    int fd_;
    std::mutex mutex_;
    VtermScreen screen_;
    std::atomic<bool> done_{false};
    // Declared last on purpose: members are built in this order, and Run uses the mutex, the
    // screen and the flag as soon as the thread starts.
    std::thread thread_;
};

// The sysop's keyboard: runs each step once its condition holds.
struct WhenKeys : KeyboardSource {
    struct Step {
        std::function<bool()> when;
        std::function<void()> then;
    };
    std::vector<Step> steps;
    size_t next = 0;
    Clock::time_point deadline = Clock::now() + std::chrono::seconds(10);
    // At most one step runs per poll, and a step's condition is not looked at until the steps
    // before it have run.
    void Poll() override {
        if (next < steps.size() && steps[next].when()) {
            steps[next++].then();
        } else if (Clock::now() > deadline) {
            // No later step can run now, so the strings those steps would have filled stay empty
            // and their comparisons fail, although next itself matches the number of steps.
            next = steps.size();
            KeyboardPushChar(27);  // give up: the chat ends, the checks fail
        }
    }
};

class Utf8ChatTest : public DoorTest {};

TEST_F(Utf8ChatTest, TheCallerSeesTheDividerAndTypesCodePage437) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    auto line = std::make_unique<HostLine>(2, PcUart(2), LineSocket(sv[0], true),
                                           LineOptions{false, true});
    PcAttachLine(2, line.get());
    PStrSet(DoorSession.userName, "Ada Lovelace");
    DoorSession.comPort = 2;
    DoorSession.baudRate = 38400;
    DoorSession.doorStartTime = {12, 0, 0};
    textAttr = 7;
    ConsoleClear();
    ConsoleWindow(1, 1, 80, 23);
    DrawStatusLine(true);
    ComOpen(2, 0, true, true);
    ComSetParams(38400, 8, 0, 1);
    {
        // The block ends the caller's thread before sv[1] is closed below, so it never polls a
        // closed descriptor.
        CallerTerminal caller(sv[1]);
        // 32 + 13 + 35 columns fill the 80 of the row. The bar is appended as a string because it
        // takes three bytes in UTF-8.
        const std::string divider = [] {
            std::string d;
            for (int i = 0; i < 32; ++i) d += "═";
            d += "[ Chat Mode ]";
            for (int i = 0; i < 35; ++i) d += "═";
            return d;
        }();
        std::string dividerSeen, typedSeen;
        WhenKeys keys;
        keys.steps = {
            {[&] { return caller.Shows("[ Chat Mode ]"); },
             [&] {
                 dividerSeen = caller.Row(11);
                 caller.Type("\xC3\xBC\xC3\xA9");
             }},
            {[] { return ScreenChar(2, 12) != ' '; },
             [&] {
                 // The step waited for column 2, so both characters are on the screen when they
                 // are copied.
                 typedSeen = {static_cast<char>(ScreenChar(1, 12)), static_cast<char>(ScreenChar(2, 12))};
                 KeyboardPushChar(27);
             }},
        };
        KeyboardSetSource(&keys);
        // F10 is queued before the call that handles it. SysopKeyCheck then stays in the chat,
        // whose key polling drives the steps, until one of them pushes Esc.
        KeyboardPushExtended(scan::F10);
        EXPECT_EQ(SysopKeyCheck(), 0);
        KeyboardSetSource(nullptr);
        EXPECT_EQ(keys.next, keys.steps.size());
        EXPECT_EQ(dividerSeen, divider);
        EXPECT_EQ(typedSeen, "\x81\x82");  // what the caller typed, on the local screen
        ComClose();
        PcAttachLine(2, nullptr);
        line->Stop();
        // Ends the stream, so a read in the caller's thread returns 0 and Run leaves.
        shutdown(sv[1], SHUT_RDWR);
    }
    close(sv[1]);
    PcReset();
}
}  // namespace
