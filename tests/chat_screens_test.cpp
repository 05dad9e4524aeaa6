// The caller's screen during and after the chat and the DOS shell, as a
// terminal that behaves as ANSI.SYS renders it (libvterm), against the local
// screen and the picture saved before.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <vector>
#include <string>

#include "session/session.h"
#include "platform/pc/keyboard.h"
#include "platform/pc/uart.h"
#include "platform/pc/video.h"
#include "serial/com.h"
#include "support/chat_script.h"
#include "support/vterm_screen.h"
#include "sysop/sysop.h"
#include "terminal/input.h"
#include "terminal/output.h"
#include "terminal/screen.h"
#include "terminal/status.h"

namespace {
// Rows 1-23 of both screens, row 23 up to column 78, as the repaint sends them.
void ExpectCallerShows(const VtermScreen& screen, const Byte* saved, bool colours) {
    for (int r = 1; r <= 23; ++r)
        for (int c = 1; c <= (r == 23 ? 78 : 80); ++c) {
            const Byte* cell = saved + ((r - 1) * 80 + c - 1) * 2;
            ASSERT_EQ(screen.Cp437(c, r), cell[0]) << c << "," << r << "\n" << screen.RowCp437(r);
            if (colours) {
                ASSERT_EQ(screen.PcAttr(c, r), cell[1]) << c << "," << r;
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
        VtermScreen screen;
        screen.FeedAnsiSys(caller.sent);
        for (int r = 1; r <= 21; ++r) EXPECT_EQ(screen.RowCp437(r), ScreenRowTrimmed(r)) << "row " << r;
        EXPECT_EQ(screen.RowCp437(11), Divider());
        EXPECT_EQ(screen.PcAttr(1, 1), 15);
        EXPECT_EQ(screen.PcAttr(1, 12), 11);
        EXPECT_EQ(screen.PcAttr(34, 11), 10);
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
        AnswerProbe(k.answer);
        DrawDoorScreen(k.ansi);
        Keys("a chat line\r");
        Caller("and an answer\r");
        Keys("\x1b");
        RunChat();
        VtermScreen screen;
        screen.FeedAnsiSys(caller.sent);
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
        VtermScreen screen;
        screen.FeedAnsiSys(caller.sent);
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
