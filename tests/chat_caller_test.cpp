// Chat mode with a caller on COM2: the caller's half, bytes that never act as
// sysop keys, the probe that picks the layout, line mode and carrier loss.
#include <string>

#include "session/session.h"
#include "platform/pc/keyboard.h"
#include "platform/pc/uart.h"
#include "platform/pc/video.h"
#include "serial/com.h"
#include "support/chat_script.h"
#include "sysop/sysop.h"
#include "terminal/input.h"
#include "terminal/output.h"
#include "terminal/screen.h"
#include "terminal/status.h"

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
// extended codes, ESC and FF reach no sysop function. Each is written into
// the caller's half as any other byte (FF alone is ignored), so the caller
// is sent back exactly what it typed.
TEST_F(CallerChatTest, NothingTheCallerSendsActsAsASysopKey) {
    const std::string attacks[] = {
        "\x1b",          "\x1b[20~",  "\x1b[21~", "\x1b[17~", "\x1bOP", "\x1b" "d",
        std::string("\0\x43", 2),     std::string("\0\x44", 2), std::string("\0\x20", 2),
        std::string("\0\x40", 2),     "\x0c",
    };
    std::string typed;
    for (const std::string& bytes : attacks)
        if (bytes != "\x0c") typed += bytes;
    Check([&] { Sent(); });  // the chat's own screen
    for (const std::string& bytes : attacks) Caller(bytes);
    Check([&] {
        EXPECT_TRUE(DoorSession.inChat);
        EXPECT_EQ(DoorSession.minutesAllowed, 60);
        EXPECT_FALSE(DoorSession.statusHelpShown);
        EXPECT_EQ(ScreenRow(11), Divider());
        // The caller's half in its colour, then the bytes as they came.
        EXPECT_EQ(::testing::PrintToString(Sent()),
                  ::testing::PrintToString("\x1b[0;1;36;40m\x1b[12;1H" + typed));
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
        AnswerProbe(k.answer);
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

// Waiting for a key or a byte, the chat sleeps until the next moment its
// loop acts on by itself: line mode's status refresh, 61 seconds after the
// last; the split screen has none and sleeps a minute at a time. Not a
// second, and not a day (a lost wake-up stays bounded).
TEST_F(CallerChatTest, AnIdleChatSleepsUntilItsRefresh) {
    struct Case {
        const char* name;
        bool ansi;
        int secondsIn;         // since the chat began, when it is looked at
        int64_t least, most;   // the idle wait's length then, in seconds
    } cases[] = {
        {"line mode, just begun", false, 0, 60, 61},
        {"line mode, 40 s on", false, 40, 20, 21},
        {"split screen", true, 0, 60, 61},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        DoorSession.ansiGraphics = c.ansi;
        clock.Set(12, 0, 0);
        Check([&] { clock.Set(12, 0, c.secondsIn); });
        Check([&] {
            EXPECT_GE(HostIdleMicros(), c.least * 1000000);
            EXPECT_LE(HostIdleMicros(), c.most * 1000000);
        });
        Keys("\x1b");
        RunChat();
    }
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
