// Chat mode driven by the fake keyboard: the split screen's layout, word
// wrap, scrolling halves and ending, the choice of layout, and line mode's
// word wrap. Checks are made on the local screen's cells while the chat runs.
#include <sys/stat.h>
#include <unistd.h>
#include <vterm.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <vector>

#include "framework/session.h"
#include "framework/startup.h"
#include "platform/keyboard.h"
#include "platform/pc.h"
#include "platform/uart.h"
#include "serial/com.h"
#include "terminal/input.h"
#include "platform/video.h"
#include "support/door_fixture.h"
#include "sysop/sysop.h"
#include "terminal/output.h"
#include "terminal/screen.h"
#include "terminal/status.h"

namespace {
// Feeds the keyboard one step at a time: a step runs when the door finds
// nothing waiting, neither key nor caller's byte, so a check step sees every
// earlier key and byte fully handled.
struct ScriptedKeys : KeyboardSource {
    std::vector<std::function<void()>> steps;
    size_t next = 0;
    void Poll() override {
        if (ComCharReady()) return;
        if (next < steps.size()) {
            steps[next++]();
            return;
        }
        throw std::runtime_error("the chat is still waiting after the last step");
    }
};

class ChatTest : public DoorTest {
protected:
    void SetUp() override {
        DoorTest::SetUp();
        PStrSet(DoorSession.userName, "Ada Lovelace");
        DoorSession.doorStartTime = {12, 0, 0};
        textAttr = 7;
        ConsoleClear();
        ConsoleWindow(1, 1, 80, 23);
        DrawStatusLine(true);
        script.steps.clear();
        script.next = 0;
        KeyboardSetSource(&script);
    }
    void TearDown() override {
        KeyboardSetSource(nullptr);
        DoorTest::TearDown();
    }

    void Keys(const std::string& text) {
        script.steps.push_back([text] { TypeKeys(text); });
    }
    void Extended(Byte scanCode) {
        script.steps.push_back([scanCode] { KeyboardPushExtended(scanCode); });
    }
    void Check(std::function<void()> check) { script.steps.push_back(std::move(check)); }
    // Runs the script as a chat that the sysop starts with F10.
    void RunChat() {
        KeyboardPushExtended(scan::F10);
        EXPECT_EQ(SysopKeyCheck(), 0);
        EXPECT_EQ(script.next, script.steps.size()) << "steps left over";
    }

    ScriptedKeys script;
};

std::string Repeat(char c, int n) { return std::string(static_cast<size_t>(n), c); }

std::string Divider() {
    std::string d = Repeat('\xCD', 32) + "[ Chat Mode ]" + Repeat('\xCD', 35);
    return d;
}
}  // namespace

TEST_F(ChatTest, SplitScreenHasItsDividerAndTheSysopsHalf) {
    Keys("Hello");
    Check([] {
        EXPECT_EQ(ScreenRow(11), Divider());
        EXPECT_EQ(ScreenAttr(1, 11), 14);
        EXPECT_EQ(ScreenAttr(33, 11), 14);
        for (int c = 34; c <= 44; ++c) EXPECT_EQ(ScreenAttr(c, 11), 10) << c;
        EXPECT_EQ(ScreenAttr(45, 11), 14);
        EXPECT_EQ(ScreenAttr(80, 11), 14);
        EXPECT_EQ(ScreenRowTrimmed(1), "Hello");
        EXPECT_EQ(ScreenAttr(1, 1), 15);
        for (int r = 2; r <= 23; ++r) {
            if (r != 11) {
                EXPECT_EQ(ScreenRowTrimmed(r), "") << r;
            }
        }
        EXPECT_TRUE(DoorSession.inChat);
        EXPECT_EQ(ConsoleWhereX(), 6);
    });
    Keys("\x1b");
    RunChat();
    EXPECT_FALSE(DoorSession.inChat);
}

TEST_F(ChatTest, SysopsHalfWrapsScrollsAndErases) {
    struct Case {
        const char* name;
        std::string keys;
        std::vector<std::string> rows;  // rows 1.. of the sysop's half, trimmed
        Integer column, row;            // where typing goes on
    };
    const std::string full = Repeat('a', 79);
    const Case cases[] = {
        {"the 80th letter starts the next row", full + "b", {full, "b"}, 2, 2},
        {"wor and a blank move down as worl", Repeat('x', 75) + " wor" + "l", {Repeat('x', 75), "worl"}, 5, 2},
        {"a blank in column 79 starts the next row", Repeat('a', 78) + " b", {Repeat('a', 78), "b"}, 2, 2},
        {"a blank after a full row is dropped", full + " b", {full, "b"}, 2, 2},
        {"Enter", "ab\rcd", {"ab", "cd"}, 3, 2},
        {"BS at column 1 does nothing", "\b\bab\b\b\bc", {"c"}, 2, 1},
        {"BS erases", "abc\bd", {"abd"}, 4, 1},
        {"FF is ignored", "a\x0c" "b", {"ab"}, 3, 1},
        {"wrapping on row 10 scrolls the half",
         Repeat('\r', 9) + Repeat('x', 75) + " wor" + "l",
         {"", "", "", Repeat('x', 75), "worl"}, 5, 5},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        SetUp();
        Keys(k.keys);
        Check([&] {
            for (int r = 1; r <= 10; ++r) {
                std::string want = r <= static_cast<int>(k.rows.size()) ? k.rows[r - 1] : "";
                EXPECT_EQ(ScreenRowTrimmed(r), want) << "row " << r;
                if (!want.empty()) {
                    EXPECT_EQ(ScreenAttr(1, r), 15) << "row " << r;
                }
            }
            EXPECT_EQ(ScreenRow(11), Divider());
            EXPECT_EQ(ConsoleWhereX(), k.column);
            EXPECT_EQ(ConsoleWhereY(), k.row);
        });
        Keys("\x1b");
        RunChat();
        TearDown();
    }
}

TEST_F(ChatTest, EnterOnRowTenKeepsTheLastFourRows) {
    for (int i = 1; i <= 10; ++i) Keys("line" + std::to_string(i) + "\r");
    Check([] {
        EXPECT_EQ(ScreenRowTrimmed(1), "line7");
        EXPECT_EQ(ScreenRowTrimmed(2), "line8");
        EXPECT_EQ(ScreenRowTrimmed(3), "line9");
        EXPECT_EQ(ScreenRowTrimmed(4), "line10");
        for (int r = 1; r <= 4; ++r) EXPECT_EQ(ScreenAttr(1, r), 15);
        for (int r = 5; r <= 10; ++r) EXPECT_EQ(ScreenRowTrimmed(r), "") << r;
        EXPECT_EQ(ScreenRow(11), Divider());
        EXPECT_EQ(ConsoleWhereX(), 1);
        EXPECT_EQ(ConsoleWhereY(), 5);
    });
    Keys("z");
    Check([] { EXPECT_EQ(ScreenRowTrimmed(5), "z"); });
    Keys("\x1b");
    RunChat();
}

TEST_F(ChatTest, CallersHalfScrollsToRowsTwelveToFifteen) {
    DoorWrite("\x0c");
    for (int r = 11; r <= 22; ++r) {
        DoorGotoXY(1, static_cast<Integer>(r));
        DoorSetColor(r == 11 || r == 22 ? 14 : 3, 0);
        DoorWrite(PStr(("row" + std::to_string(r)).c_str()));
    }
    ChatScrollHalf(11);
    for (int r = 12; r <= 15; ++r) {
        EXPECT_EQ(ScreenRowTrimmed(r), "row" + std::to_string(r + 6));
        EXPECT_EQ(ScreenAttr(1, r), 11);
        EXPECT_EQ(ScreenAttr(80, r), 11);
    }
    for (int r = 16; r <= 21; ++r) EXPECT_EQ(ScreenRowTrimmed(r), "") << r;
    EXPECT_EQ(ScreenRowTrimmed(11), "row11");
    EXPECT_EQ(ScreenRowTrimmed(22), "row22");
    EXPECT_EQ(ConsoleWhereX(), 1);
    EXPECT_EQ(ConsoleWhereY(), 16);
}

TEST_F(ChatTest, SysopFunctionKeysWorkInTheChat) {
    Keys("a");
    Extended(scan::F7);
    Extended(scan::F10);  // already chatting: nothing
    Extended(scan::Home);
    Keys("b");
    Check([] {
        EXPECT_EQ(DoorSession.minutesAllowed, 65);
        EXPECT_TRUE(DoorSession.statusHelpShown);
        EXPECT_EQ(ScreenRow(24).substr(0, 20), " [F6] Take 5 Minutes");
        EXPECT_EQ(ScreenRowTrimmed(1), "ab");
        EXPECT_EQ(ScreenRow(11), Divider());
    });
    Keys("\x1b");
    RunChat();
}

TEST_F(ChatTest, F9EndsTheDoorFromTheChat) {
    Keys("bye");
    Extended(scan::F9);
    EXPECT_EQ(ExitCodeOf([&] { RunChat(); }), 0);
}

// Both screens come back as they were at F10, whichever layout the chat
// used; a probe's ANSI answer lasts only for the chat.
TEST_F(ChatTest, EscGivesBackTheScreenTheCursorAndTheColour) {
    for (bool ansi : {true, false}) {
        SCOPED_TRACE(ansi ? "ANSI caller" : "no ANSI in the drop file");
        SetUp();
        for (int r = 1; r <= 23; ++r)
            for (int c = 1; c <= 80; ++c) {
                Byte* cell = &VideoMemory[((r - 1) * 80 + c - 1) * 2];
                cell[0] = static_cast<Byte>('A' + (c + r) % 26);
                cell[1] = static_cast<Byte>(1 + (c * 3 + r) % 120);
            }
        std::vector<Byte> before(VideoMemory, VideoMemory + kVideoBytes);
        ConsoleGotoXY(17, 9);
        textAttr = 0x1E;
        DoorSession.ansiGraphics = ansi;
        Keys("some chat\rmore chat");
        Check([] {
            EXPECT_EQ(ScreenRow(11), Divider());  // the split screen formed
            EXPECT_EQ(ScreenAttr(1, 2), 15);
        });
        Keys("\x1b");
        RunChat();
        EXPECT_EQ(DoorSession.ansiGraphics, ansi);
        EXPECT_FALSE(DoorSession.inChat);
        for (int r = 1; r <= 23; ++r)
            for (int c = 1; c <= (r == 23 ? 78 : 80); ++c) {
                int i = ((r - 1) * 80 + c - 1) * 2;
                ASSERT_EQ(VideoMemory[i], before[i]) << c << "," << r;
                ASSERT_EQ(VideoMemory[i + 1], before[i + 1]) << c << "," << r;
            }
        EXPECT_EQ(ConsoleWhereX(), 17);
        EXPECT_EQ(ConsoleWhereY(), 9);
        EXPECT_EQ(textAttr, 0x1E);
        EXPECT_EQ(ScreenRow(24).substr(0, 14), " Ada Lovelace ");
        TearDown();
    }
}

// ---- Line mode's word wrap ---------------------------------------------------

TEST_F(ChatTest, ChatPutCharWrapsTheLastWordAtColumn80) {
    struct Case {
        const char* name;
        std::string row;  // what stands on row 5 before the character
        std::string row5, row6;
        Integer column, rowAfter;
    };
    const Case cases[] = {
        {"before column 80 the letter is written", "abc", "abcz", "", 5, 5},
        {"no blank: the letter goes to column 80", Repeat('a', 79), Repeat('a', 79) + "z", "", 1, 6},
        {"column 1 is not examined", " " + Repeat('a', 78), " " + Repeat('a', 78) + "z", "", 1, 6},
        {"the word after the last blank moves down", Repeat('a', 69) + " " + Repeat('b', 9),
         Repeat('a', 69), Repeat('b', 9) + "z", 11, 6},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        SetUp();
        DoorSession.ansiGraphics = false;
        ConsoleGotoXY(1, 5);
        DoorWrite(PStr(k.row.c_str()));
        ChatPutChar('z');
        EXPECT_EQ(ScreenRowTrimmed(5), k.row5);
        EXPECT_EQ(ScreenRowTrimmed(6), k.row6);
        EXPECT_EQ(ConsoleWhereX(), k.column);
        EXPECT_EQ(ConsoleWhereY(), k.rowAfter);
        TearDown();
    }
}

TEST_F(ChatTest, LocalProbeIsAnsiAndSendsNothing) {
    DoorSession.baudRate = 0;
    DoorWrite("abcd");
    EXPECT_TRUE(DetectAnsi());
    EXPECT_EQ(ScreenRowTrimmed(1), "abcd");  // no erase steps either
}

// ---- With a caller on line -----------------------------------------------------

namespace {
// The caller's end of COM2: bytes typed on demand, the door's bytes kept,
// and a terminal's answer to the cursor-position probe when one is set.
struct FakeCaller : UartLine {
    std::string sent;
    std::string probeAnswer;  // empty: the terminal does not answer
    size_t probesAnswered = 0;
    void UartChanged() override {
        Byte buf[4096];
        size_t n;
        while ((n = PcUart(2).TakeTransmit(buf, sizeof buf)) > 0) sent.append(reinterpret_cast<char*>(buf), n);
        if (!probeAnswer.empty() && sent.find("\x1b[6n", probesAnswered ? sent.size() : 0) != std::string::npos &&
            probesAnswered == 0) {
            probesAnswered = 1;
            Type(probeAnswer);
        }
    }
    void Type(const std::string& bytes) {
        PcUart(2).Receive(reinterpret_cast<const Byte*>(bytes.data()), bytes.size(), false);
        PcDeliverInterrupts();
    }
    void SetLines(Byte lines) {
        PcUart(2).SetModemLines(lines);
        PcDeliverInterrupts();
    }
};

constexpr const char* kProbe = "\x1b[6n\b \b\b \b\b \b\b \b";

class CallerChatTest : public ChatTest {
protected:
    void SetUp() override {
        ChatTest::SetUp();
        PcReset();
        comState.portBase = 0;
        caller = FakeCaller{};
        seen = 0;
        PcAttachLine(2, &caller);
        caller.SetLines(uart::MSR_CTS | uart::MSR_DSR | uart::MSR_DCD);
        DoorSession.comPort = 2;
        DoorSession.baudRate = 38400;
        ComOpen(2, 0, true, true);
        ComSetParams(38400, 8, 0, 1);
    }
    void TearDown() override {
        ComClose();
        PcReset();
        ChatTest::TearDown();
    }
    void Caller(const std::string& bytes) {
        script.steps.push_back([this, bytes] { caller.Type(bytes); });
    }
    // What the door sent since the last call.
    std::string Sent() {
        std::string s = caller.sent.substr(seen);
        seen = caller.sent.size();
        return s;
    }

    FakeCaller caller;
    size_t seen = 0;
};
}  // namespace

TEST_F(CallerChatTest, CallersHalfWrapsAndScrolls) {
    for (int i = 1; i <= 10; ++i) Caller("caller" + std::to_string(i) + "\r");
    Caller(Repeat('x', 75) + " wor" + "l");
    Keys("me");
    Check([] {
        EXPECT_EQ(ScreenRowTrimmed(1), "me");
        EXPECT_EQ(ScreenRowTrimmed(12), "caller7");
        EXPECT_EQ(ScreenRowTrimmed(15), "caller10");
        EXPECT_EQ(ScreenAttr(1, 12), 11);
        EXPECT_EQ(ScreenRowTrimmed(16), Repeat('x', 75));
        EXPECT_EQ(ScreenRowTrimmed(17), "worl");
        EXPECT_EQ(ScreenAttr(1, 17), 11);
        for (int r = 18; r <= 23; ++r) EXPECT_EQ(ScreenRowTrimmed(r), "") << r;
        EXPECT_EQ(ScreenRow(11), Divider());
    });
    Caller("d");
    Check([] { EXPECT_EQ(ScreenRowTrimmed(17), "world"); });
    Keys("\x1b");
    RunChat();
}

// The caller's bytes are text: escape sequences of F-keys, the PC's own
// extended codes, ESC and FF reach no sysop function.
TEST_F(CallerChatTest, NothingTheCallerSendsActsAsASysopKey) {
    const std::string attacks[] = {
        "\x1b",          "\x1b[20~",  "\x1b[21~", "\x1b[17~", "\x1bOP", "\x1b" "d",
        std::string("\0\x43", 2),     std::string("\0\x44", 2), std::string("\0\x20", 2),
        std::string("\0\x40", 2),     "\x0c",
    };
    for (const std::string& bytes : attacks) Caller(bytes);
    Check([] {
        EXPECT_TRUE(DoorSession.inChat);
        EXPECT_EQ(DoorSession.minutesAllowed, 60);
        EXPECT_FALSE(DoorSession.statusHelpShown);
        EXPECT_EQ(ScreenRow(11), Divider());
    });
    Keys("\x1b");
    int code = ExitCodeOf([&] { RunChat(); });
    EXPECT_EQ(code, -1);
    EXPECT_EQ(DoorSession.minutesAllowed, 60);

    // Outside the chat the same bytes come back from DoorGetKey as they are.
    SetUp();
    std::string got;
    for (const std::string& bytes : attacks) {
        caller.Type(bytes);
        for (size_t i = 0; i < bytes.size(); ++i) got += static_cast<char>(DoorGetKey());
    }
    std::string all;
    for (const std::string& bytes : attacks) all += bytes;
    EXPECT_EQ(got, all);
    EXPECT_EQ(DoorSession.minutesAllowed, 60);
    EXPECT_FALSE(DoorSession.inChat);
}

TEST_F(CallerChatTest, AfterASysopFunctionKeyTheNextByteGoesToTheSysopsHalf) {
    Extended(scan::F7);
    Caller(std::string("\0", 1));  // ignored as the sysop's key
    Extended(scan::F7);
    Caller("x");
    Check([] {
        EXPECT_EQ(DoorSession.minutesAllowed, 70);
        EXPECT_EQ(ScreenRowTrimmed(1), "x");
        EXPECT_EQ(ScreenAttr(1, 1), 15);
        EXPECT_EQ(ScreenRowTrimmed(12), "");
    });
    Caller("y");
    Check([] { EXPECT_EQ(ScreenRowTrimmed(12), "y"); });
    Keys("\x1b");
    RunChat();
}

TEST_F(CallerChatTest, TheProbeDecidesTheLayout) {
    struct Case {
        const char* name;
        std::string answer;
        bool split;
    };
    const Case cases[] = {
        {"answered", "\x1b[5;9R", true},
        {"unanswered", "", false},
        {"answered by another byte", "k", false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        SetUp();
        DoorSession.ansiGraphics = false;
        caller.probeAnswer = k.answer;
        caller.Type("typed before F10");  // thrown away before the probe
        DoorWrite("Prompt> ");
        Sent();
        Check([&] {
            std::string sent = Sent();
            EXPECT_EQ(sent.substr(0, 16), kProbe);
            if (k.split) {
                EXPECT_EQ(ScreenRow(11), Divider());
                EXPECT_TRUE(DoorSession.ansiGraphics);  // for the chat only
                EXPECT_NE(sent.find("\x1b[11;33H["), std::string::npos);
            } else {
                EXPECT_EQ(ScreenRowTrimmed(2), "Chat mode entered..........");
                EXPECT_EQ(ScreenRowTrimmed(3), "");
                EXPECT_EQ(sent.substr(16), "\r\nChat mode entered..........\r\n\r\n");
            }
            // Neither the answer, the lost byte nor the old bytes show.
            for (int r = 1; r <= 23; ++r) {
                EXPECT_EQ(ScreenRow(r).find("typed"), std::string::npos);
                EXPECT_EQ(ScreenRow(r).find("R"), std::string::npos);
                EXPECT_EQ(ScreenRow(r).find("k"), std::string::npos);
            }
        });
        Keys("\x1b");
        RunChat();
        EXPECT_FALSE(DoorSession.ansiGraphics);
        EXPECT_EQ(ScreenRowTrimmed(1), "Prompt>");
        TearDown();
    }
}

TEST_F(CallerChatTest, LineModeWritesBothSidesWithParagraphsAndWraps) {
    DoorSession.ansiGraphics = false;
    Keys("Hi there\r");
    Caller("hello sysop\r");
    Caller(Repeat('w', 70) + " " + "abcdefghijk");  // wraps at column 80
    Caller(std::string("\x1b\0", 2));                // written like any byte
    Check([&] {
        EXPECT_EQ(ScreenRowTrimmed(4), "Hi there");
        EXPECT_EQ(ScreenRowTrimmed(5), "");
        EXPECT_EQ(ScreenRowTrimmed(6), "hello sysop");  // after CR LF CR LF
        EXPECT_EQ(ScreenRowTrimmed(7), "");
        EXPECT_EQ(ScreenRowTrimmed(8), Repeat('w', 70));
        // The local interpreter shows an ESC that no sequence follows.
        EXPECT_EQ(ScreenRowTrimmed(9), std::string("abcdefghijk\x1b\0", 13));
        EXPECT_TRUE(DoorSession.inChat);
    });
    Keys("\x1b");
    RunChat();
    std::string sent = Sent();
    EXPECT_NE(sent.find("Hi there\r\n\r\nhello sysop\r\n\r\n"), std::string::npos);
    EXPECT_NE(sent.find("\r\nChat mode ended..........\r\n\x0c"), std::string::npos);
    EXPECT_EQ(sent.find("\x1b[0"), std::string::npos);  // no colours without ANSI
    EXPECT_FALSE(DoorSession.inChat);
}

TEST_F(CallerChatTest, LineModeRefreshesTheStatusLineAfterSixtySecondsAcrossMidnight) {
    DoorSession.ansiGraphics = false;
    clock.Set(23, 59, 30);
    DoorSession.doorStartTime = {23, 59, 30};
    Check([] { EXPECT_EQ(ScreenRow(24).substr(65, 14), "Time On  :   0"); });
    Check([&] { clock.Set(0, 0, 30); });  // 60 seconds: not yet
    Keys("a");
    Check([] { EXPECT_EQ(ScreenRow(24).substr(65, 14), "Time On  :   0"); });
    Check([&] { clock.Set(0, 0, 31); });
    Keys("b");
    Check([] { EXPECT_EQ(ScreenRow(24).substr(65, 14), "Time On  :   1"); });
    Keys("\x1b");
    RunChat();
}

TEST_F(CallerChatTest, LineModeEndsAtOnceWhenCarrierIsLost) {
    DoorSession.ansiGraphics = false;
    Keys("a");
    Check([&] { caller.SetLines(uart::MSR_CTS | uart::MSR_DSR); });
    Keys("b");
    EXPECT_EQ(ExitCodeOf([&] { RunChat(); }), 0);
    for (int r = 1; r <= 23; ++r) EXPECT_EQ(ScreenRow(r).find("Carrier"), std::string::npos);
}

TEST_F(CallerChatTest, SplitScreenSeesCarrierLossWhenAKeyIsTaken) {
    Keys("a");
    Check([&] { caller.SetLines(uart::MSR_CTS | uart::MSR_DSR); });
    Keys("b");
    EXPECT_EQ(ExitCodeOf([&] { RunChat(); }), 0);
    EXPECT_EQ(ScreenRowTrimmed(22), "Loss of Carrier Detected!  Returning to BBS!");
}

// ---- The caller's screen as a terminal renders it ---------------------------------

namespace {
// A BBS caller's terminal: libvterm, 80 x 25, as ANSI.SYS-style terminals
// behave: FF clears the screen, and ESC [2J homes the cursor as well.
// Bytes 128-255 travel through libvterm as private-use code points and are
// compared by their number.
class CallerScreen {
public:
    CallerScreen() {
        vt_ = vterm_new(25, 80);
        vterm_set_utf8(vt_, 1);
        screen_ = vterm_obtain_screen(vt_);
        vterm_screen_reset(screen_, 1);
    }
    ~CallerScreen() { vterm_free(vt_); }
    CallerScreen(const CallerScreen&) = delete;
    CallerScreen& operator=(const CallerScreen&) = delete;
    void Feed(const std::string& bytes) {
        std::string s;
        for (size_t i = 0; i < bytes.size(); ++i) {
            Byte c = static_cast<Byte>(bytes[i]);
            if (c == 12) {
                s += "\x1b[2J\x1b[H";
            } else if (bytes.compare(i, 4, "\x1b[2J") == 0) {
                s += "\x1b[2J\x1b[H";
                i += 3;
            } else if (c >= 128) {
                uint32_t u = 0xE000 + c;  // three bytes of UTF-8
                s += static_cast<char>(0xE0 | (u >> 12));
                s += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
                s += static_cast<char>(0x80 | (u & 0x3F));
            } else {
                s += static_cast<char>(c);
            }
        }
        vterm_input_write(vt_, s.data(), s.size());
    }
    VTermScreenCell Cell(int column, int row) const {
        VTermScreenCell cell;
        vterm_screen_get_cell(screen_, {row - 1, column - 1}, &cell);
        return cell;
    }
    Byte Char(int column, int row) const {
        uint32_t c = Cell(column, row).chars[0];
        if (c >= 0xE080 && c <= 0xE0FF) return static_cast<Byte>(c - 0xE000);
        return static_cast<Byte>(c == 0 ? ' ' : c);
    }
    std::string Row(int row) const {
        std::string s;
        for (int c = 1; c <= 80; ++c) s += static_cast<char>(Char(c, row));
        return s;
    }
    // The attribute that the cell's colours stand for (PC order, bright, blink).
    Byte Attr(int column, int row) const {
        static const Byte kPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};
        VTermScreenCell cell = Cell(column, row);
        Byte fg = VTERM_COLOR_IS_INDEXED(&cell.fg) ? kPc[cell.fg.indexed.idx & 7] : 0xFF;
        Byte bg = VTERM_COLOR_IS_INDEXED(&cell.bg) ? kPc[cell.bg.indexed.idx & 7] : 0xFF;
        return static_cast<Byte>(fg | (cell.attrs.bold ? 8 : 0) | (bg << 4) | (cell.attrs.blink ? 0x80 : 0));
    }

private:
    VTerm* vt_;
    VTermScreen* screen_;
};

// Rows 1-23 of both screens, row 23 up to column 78, as the repaint sends them.
void ExpectCallerShows(const CallerScreen& screen, const Byte* saved, bool colours) {
    for (int r = 1; r <= 23; ++r)
        for (int c = 1; c <= (r == 23 ? 78 : 80); ++c) {
            const Byte* cell = saved + ((r - 1) * 80 + c - 1) * 2;
            ASSERT_EQ(screen.Char(c, r), cell[0]) << c << "," << r << "\n" << screen.Row(r);
            if (colours) {
                ASSERT_EQ(screen.Attr(c, r), cell[1]) << c << "," << r;
            }
        }
}

// Both sides get a full door window: 22 rows of 80 and 78 cells of row 23.
void DrawDoorScreen(bool colours) {
    for (int r = 1; r <= 23; ++r) {
        if (colours) DoorSetColor(static_cast<Integer>(1 + r % 15), static_cast<Integer>(r % 8));
        std::string text;
        for (int c = 1; c <= (r == 23 ? 78 : 80); ++c) text += static_cast<char>('!' + (r * 5 + c) % 90);
        DoorWrite(PStr(text.c_str()));
    }
}
}  // namespace

TEST_F(CallerChatTest, BothScreensMatchDuringTheSplitScreenChat) {
    Keys("Good evening\r");
    Caller("hi " + Repeat('y', 72) + " wor" + "l" + "d\r");
    for (int i = 1; i <= 10; ++i) Keys("line" + std::to_string(i) + "\r");
    Keys(Repeat('z', 79) + "Q");
    Check([&] {
        CallerScreen screen;
        screen.Feed(caller.sent);
        for (int r = 1; r <= 21; ++r) EXPECT_EQ(screen.Row(r), ScreenRow(r)) << "row " << r;
        EXPECT_EQ(screen.Row(11), Divider());
        EXPECT_EQ(screen.Attr(1, 1), 15);
        EXPECT_EQ(screen.Attr(1, 12), 11);
        EXPECT_EQ(screen.Attr(34, 11), 10);
        EXPECT_EQ(ScreenRowTrimmed(13), "world");
        EXPECT_EQ(ScreenRowTrimmed(3), "line8");
    });
    Keys("\x1b");
    RunChat();
}

TEST_F(CallerChatTest, TheCallersScreenComesBackAfterTheChat) {
    struct Case {
        const char* name;
        bool ansi;
        std::string answer;
    };
    const Case cases[] = {
        {"ANSI caller, split screen", true, ""},
        {"no ANSI, line mode", false, ""},
        {"no ANSI in the drop file, the probe answered", false, "\x1b[1;1R"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        SetUp();
        DoorSession.ansiGraphics = k.ansi;
        caller.probeAnswer = k.answer;
        DrawDoorScreen(k.ansi);
        Keys("a chat line\r");
        Caller("and an answer\r");
        Keys("\x1b");
        RunChat();
        CallerScreen screen;
        screen.Feed(caller.sent);
        ExpectCallerShows(screen, chatScreenBuffer, k.ansi);
        ExpectCallerShows(screen, VideoMemory, k.ansi);  // and the local screen agrees
        TearDown();
    }
}

// The DOS shell, with a caller on line: the caller's bytes wait in the ring,
// and the caller's screen is repainted from the saved picture.
TEST_F(CallerChatTest, TheCallersScreenComesBackAfterTheShell) {
    char dirTemplate[] = "/tmp/qmg-chatshell-XXXXXX";
    ASSERT_NE(mkdtemp(dirTemplate), nullptr);
    std::string dir = dirTemplate;
    std::string shell = dir + "/shell.sh";
    std::ofstream(shell) << "#!/bin/sh\ntouch \"$(dirname \"$0\")/ran\"\n";
    chmod(shell.c_str(), 0755);
    const char* old = std::getenv("COMSPEC");
    std::string oldComspec = old ? old : "";
    setenv("COMSPEC", shell.c_str(), 1);
    for (bool ansi : {true, false}) {
        SCOPED_TRACE(ansi ? "ANSI" : "no ANSI");
        SetUp();
        DoorSession.ansiGraphics = ansi;
        DrawDoorScreen(ansi);
        std::vector<Byte> before(VideoMemory, VideoMemory + kVideoBytes);
        caller.Type("early");
        KeyboardPushExtended(scan::AltD);
        EXPECT_EQ(SysopKeyCheck(), 0);
        EXPECT_EQ(access((dir + "/ran").c_str(), F_OK), 0);
        unlink((dir + "/ran").c_str());
        CallerScreen screen;
        screen.Feed(caller.sent);
        ExpectCallerShows(screen, before.data(), ansi);
        EXPECT_EQ(caller.sent.find("Type EXIT"), std::string::npos);  // local only
        EXPECT_NE(caller.sent.find("Your sysop has dropped to DOS....."), std::string::npos);
        std::string waiting;
        while (ComCharReady()) waiting += static_cast<char>(ComReadChar());
        EXPECT_EQ(waiting, "early");
        TearDown();
    }
    if (old)
        setenv("COMSPEC", oldComspec.c_str(), 1);
    else
        unsetenv("COMSPEC");
    std::string rm = "rm -rf '" + dir + "'";
    EXPECT_EQ(std::system(rm.c_str()), 0);
}
