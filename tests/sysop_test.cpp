// The sysop's hot keys, the DOS shell and the repaint of both screens, run
// in-process in local mode against the fake keyboard and the fake clock.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "session/session.h"
#include "framework/startup.h"
#include "platform/pc/keyboard.h"
#include "platform/pc/video.h"
#include "support/door_fixture.h"
#include "sysop/sysop.h"
#include "terminal/input.h"
#include "terminal/output.h"
#include "terminal/screen.h"
#include "terminal/status.h"

namespace {
// The door as start-up leaves it: window rows 1-23, status line drawn.
class SysopTest : public DoorTest {
protected:
    void SetUp() override {
        DoorTest::SetUp();
        PStrSet(DoorSession.userName, "Ada Lovelace");
        PStrSet(DoorSession.programTitle, "Download Door");
        DoorSession.doorStartTime = {12, 0, 0};
        textAttr = 7;
        ConsoleClear();
        // The window ends at row 23 so that door output cannot scroll rows 24 and 25, where the
        // status line is drawn.
        ConsoleWindow(1, 1, 80, 23);
        DrawStatusLine(true);
    }
};

// Joins the rows without separators, so row r, column c is at offset (r - 1) * 80 + c - 1. Rows 24
// and 25 stay out: a key may redraw them, and the comparison still shows whether the door window
// was touched.
std::string WindowRows() {
    std::string s;
    for (int r = 1; r <= 23; ++r) s += ScreenRow(r);
    return s;
}

// A door window full of varied characters and attributes (no control
// characters, none of attribute 0), as a long session might leave it.
void FillPattern() {
    for (int r = 1; r <= 23; ++r)
        for (int c = 1; c <= 80; ++c) {
            Byte* cell = &VideoMemory[((r - 1) * 80 + c - 1) * 2];
            int v = (c * 7 + r * 13) % 200;
            // v runs from 0 to 199: up to 93 it gives 33 to 126, from 94 on it gives 128 to 233,
            // so blanks and 127 do not occur. Row 1, column 1 has v = 20 and becomes character 53.
            cell[0] = static_cast<Byte>(v < 94 ? 33 + v : 34 + v);  // 127 is a rubout
            // Gives 1 to 255. Attribute 0 is kept out because the repaint sends no colour string
            // for it, and the cell would come back in another colour. The value changes every nine
            // columns: row 1 has 38 in columns 1 to 8 and 39 from column 9.
            cell[1] = static_cast<Byte>(1 + (c / 9 + r * 37) % 255);
        }
}

struct KeyCase {
    const char* name;
    bool extended;
    Byte code;
    bool inChatBefore;
    Byte result;
    Integer minutesAfter;
    bool helpAfter;
    int exitCode;  // -1: returns
    const char* statusRow25;
};

// Plain characters come back unchanged and extended keys as 0, whether or not they do anything.
// The F10 row starts with inChat already set and expects nothing to change. The minutes are
// counted from the 60 that each row starts with.
const KeyCase kKeyCases[] = {
    {"letter", false, 'a', false, 'a', 60, false, -1, nullptr},
    {"Esc", false, 27, false, 27, 60, false, -1, nullptr},
    {"Enter", false, 13, false, 13, 60, false, -1, nullptr},
    {"Backspace", false, 8, false, 8, 60, false, -1, nullptr},
    {"CP437 letter", false, 0x82, false, 0x82, 60, false, -1, nullptr},
    {"F6 takes five", true, scan::F6, false, 0, 55, false, -1, "Time Left : 55"},
    {"F7 gives five", true, scan::F7, false, 0, 65, false, -1, "Time Left : 65"},
    {"F9 ends the door", true, scan::F9, false, 0, 60, false, 0, nullptr},
    {"Home shows help", true, scan::Home, false, 0, 60, true, -1, "[F7] Give 5 Minutes"},
    {"F10 in chat", true, scan::F10, true, 0, 60, false, -1, nullptr},
    {"F8", true, scan::F8, false, 0, 60, false, -1, nullptr},
    {"F1", true, scan::F1, false, 0, 60, false, -1, nullptr},
    {"Up", true, scan::Up, false, 0, 60, false, -1, nullptr},
    {"Del", true, scan::Del, false, 0, 60, false, -1, nullptr},
    {"Ctrl-@", true, 3, false, 0, 60, false, -1, nullptr},
    {"Alt+A", true, 30, false, 0, 60, false, -1, nullptr},
};
}  // namespace

TEST_F(SysopTest, KeysAgainstResultsAndEffects) {
    for (const KeyCase& k : kKeyCases) {
        SCOPED_TRACE(k.name);
        // GoogleTest has already run SetUp once before the body and runs TearDown once after it,
        // so the first row sets up twice and the fixture must bear a second TearDown.
        SetUp();
        DoorWrite("Pick one: ");
        std::string windowBefore = WindowRows();
        DoorSession.inChat = k.inChatBefore;
        if (k.extended)
            KeyboardPushExtended(k.code);
        else
            KeyboardPushChar(k.code);
        KeyboardPushChar('z');  // must still be there: exactly one key is read

        Byte result = 0xEE;
        int code = ExitCodeOf([&] { result = SysopKeyCheck(); });
        EXPECT_EQ(code, k.exitCode);
        // When the door ended there is neither a result nor a promise about the waiting key, so
        // both are checked only after a return.
        if (code == -1) {
            EXPECT_EQ(result, k.result);
            EXPECT_EQ(ReadKey(), 'z');
        }
        EXPECT_EQ(DoorSession.minutesAllowed, k.minutesAfter);
        EXPECT_EQ(DoorSession.statusHelpShown, k.helpAfter);
        EXPECT_EQ(DoorSession.inChat, k.inChatBefore);
        EXPECT_EQ(WindowRows(), windowBefore);
        EXPECT_EQ(ConsoleWhereX(), 11);
        if (k.statusRow25) {
            EXPECT_NE(ScreenRow(25).find(k.statusRow25), std::string::npos) << ScreenRow(25);
        }
        TearDown();
    }
}

TEST_F(SysopTest, HomeFlipsBetweenPagesOnAClearedArea) {
    // This is byte 3836, the character half of the cell. If the help page were drawn without
    // clearing the row, the '#' would remain and the comparison of row 24 would fail.
    VideoMemory[(23 * 80 + 78) * 2] = '#';  // row 24, column 79: an old tail
    KeyboardPushExtended(scan::Home);
    EXPECT_EQ(SysopKeyCheck(), 0);
    EXPECT_EQ(ScreenRowTrimmed(24), " [F6] Take 5 Minutes         [ALT]+[D] Drop To DOS              [F9] Quit Door");
    EXPECT_EQ(ScreenRowTrimmed(25), " [F7] Give 5 Minutes         [F10] Chat Mode");
    EXPECT_EQ(ScreenAttr(80, 25), 112);

    KeyboardPushExtended(scan::Home);
    EXPECT_EQ(SysopKeyCheck(), 0);
    EXPECT_FALSE(DoorSession.statusHelpShown);
    EXPECT_EQ(ScreenRow(24).substr(0, 14), " Ada Lovelace ");
    EXPECT_EQ(ScreenRow(25).find("Take"), std::string::npos);
    EXPECT_EQ(ScreenRow(25).find("Chat Mode"), std::string::npos);
    EXPECT_NE(ScreenRow(25).find("[HOME] For Help"), std::string::npos);
}

TEST_F(SysopTest, TwelveF6PressesUseUpTheTimeAndTheNextWaitEndsTheDoor) {
    for (int i = 1; i <= 12; ++i) {
        KeyboardPushExtended(scan::F6);
        EXPECT_EQ(SysopKeyCheck(), 0);
        std::string n = std::to_string(60 - 5 * i);
        // The number is right-aligned in three places: 55 gets one blank before it and 5 gets two.
        std::string left = "Time Left :" + std::string(3 - n.size(), ' ') + n;
        EXPECT_EQ(ScreenRowTrimmed(25).substr(65), left);
    }
    EXPECT_EQ(DoorSession.minutesAllowed, 0);
    // Reaching zero does not end the door inside SysopKeyCheck. The next wait for a key does, with
    // exit code 0 and no key queued.
    EXPECT_EQ(ExitCodeOf([] { DoorGetKey(); }), 0);
    EXPECT_EQ(ScreenRowTrimmed(22), "Sorry, your time has expired!");
}

TEST_F(SysopTest, MinutesAllowedHasNoFloor) {
    DoorSession.minutesAllowed = 3;
    KeyboardPushExtended(scan::F6);
    SysopKeyCheck();
    EXPECT_EQ(DoorSession.minutesAllowed, -2);
    EXPECT_EQ(ScreenRowTrimmed(25).substr(65), "Time Left : -2");
}

// ---- The repaint ------------------------------------------------------------

TEST_F(SysopTest, RepaintWithAnsiGivesBackRowsOneToTwentyThreeExactly) {
    FillPattern();
    SaveScreenRect(1, 1, 80, 25, shellScreenBuffer);
    DoorClearScreen();
    DoorRepaintScreen(shellScreenBuffer);
    for (int r = 1; r <= 23; ++r)
        for (int c = 1; c <= (r == 23 ? 78 : 80); ++c) {
            const Byte* cell = &shellScreenBuffer[((r - 1) * 80 + c - 1) * 2];
            ASSERT_EQ(ScreenChar(c, r), cell[0]) << c << "," << r;
            ASSERT_EQ(ScreenAttr(c, r), cell[1]) << c << "," << r;
        }
    // The stream stops short of the window's end, so nothing scrolled.
    EXPECT_EQ(ScreenChar(79, 23), ' ');
    EXPECT_EQ(ScreenChar(80, 23), ' ');
    EXPECT_EQ(ConsoleWhereX(), 79);
    EXPECT_EQ(ConsoleWhereY(), 23);
}

TEST_F(SysopTest, RepaintSendsColoursOnlyWhenTheAttributeChanges) {
    struct Case {
        const char* name;
        bool ansi;
        Byte firstAttr, secondAttr;   // cells 1-3 and 4-6 of row 1
        Byte currentAttr;             // textAttr when the repaint starts
        Byte expectFirst, expectSecond;
    };
    // In the first row attribute 0 sends no colour, so cells 1 to 3 take the current 0x4F, and
    // cell 4 switches to 0x1E. Without ANSI there is no switch, so the cells keep the 0x07 in
    // force at the start.
    const Case cases[] = {
        {"ansi, attribute 0 first: no colour string", true, 0, 0x1E, 0x4F, 0x4F, 0x1E},
        {"ansi, plain colours", true, 0x0C, 0x8A, 0x07, 0x0C, 0x8A},
        {"no ansi: current colour throughout", false, 0x0C, 0x8A, 0x07, 0x07, 0x07},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        SetUp();
        DoorSession.ansiGraphics = k.ansi;
        for (int c = 1; c <= 6; ++c) {
            Byte* cell = &chatScreenBuffer[(c - 1) * 2];
            cell[0] = static_cast<Byte>('a' + c - 1);
            cell[1] = c <= 3 ? k.firstAttr : k.secondAttr;
        }
        // Starts at byte 12, just after the six letters, and fills up the 4000 bytes of an 80 by
        // 25 screen. The blanks carry the second attribute, so one colour has to last from cell 4
        // to the end.
        for (int i = 12; i < 4000; i += 2) {
            chatScreenBuffer[i] = ' ';
            chatScreenBuffer[i + 1] = k.secondAttr;
        }
        textAttr = k.currentAttr;
        ConsoleGotoXY(1, 1);
        DoorRepaintScreen(chatScreenBuffer);
        EXPECT_EQ(ScreenRowTrimmed(1), "abcdef");
        EXPECT_EQ(ScreenAttr(1, 1), k.expectFirst);
        EXPECT_EQ(ScreenAttr(3, 1), k.expectFirst);
        EXPECT_EQ(ScreenAttr(4, 1), k.expectSecond);
        EXPECT_EQ(ScreenAttr(78, 23), k.expectSecond);
        TearDown();
    }
}

// ---- The DOS shell, in-process with COMSPEC naming a small script ----------

namespace {
// Works in a temporary directory of its own, with COMSPEC naming a script there. The current
// directory and the environment belong to the whole process, so both are saved and restored, or
// later tests would inherit them.
class DosShellTest : public SysopTest {
protected:
    void SetUp() override {
        SysopTest::SetUp();
        char dirTemplate[] = "/tmp/qmg-shell-XXXXXX";
        ASSERT_NE(mkdtemp(dirTemplate), nullptr);
        dir = dirTemplate;
        work = dir + "/Work Dir";
        ASSERT_EQ(mkdir(work.c_str(), 0755), 0);
        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        oldCwd = cwd;
        ASSERT_EQ(chdir(work.c_str()), 0);
        const char* comspec = std::getenv("COMSPEC");
        hadComspec = comspec != nullptr;
        if (comspec) oldComspec = comspec;
    }
    // Leaves the directory before deleting it. Failures are recorded with ADD_FAILURE, which does
    // not leave the function, so the remaining clean-up still runs.
    void TearDown() override {
        if (chdir(oldCwd.c_str()) != 0) ADD_FAILURE() << "cannot go back to " << oldCwd;
        if (hadComspec)
            setenv("COMSPEC", oldComspec.c_str(), 1);
        else
            unsetenv("COMSPEC");
        std::string rm = "rm -rf '" + dir + "'";
        if (std::system(rm.c_str()) != 0) ADD_FAILURE() << rm;
        SysopTest::TearDown();
    }
    void WriteShell(const std::string& body) {
        std::string path = dir + "/shell.sh";
        // The temporary stream is closed at the end of this statement, so the script is complete
        // before it is made executable and run.
        std::ofstream(path) << "#!/bin/sh\n" << body;
        chmod(path.c_str(), 0755);
        setenv("COMSPEC", path.c_str(), 1);
    }
    std::string ReadFile(const std::string& name) {
        std::ifstream in(dir + "/" + name);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    static std::string Cwd() {
        char cwd[4096];
        return getcwd(cwd, sizeof cwd) ? cwd : "";
    }

    std::string dir, work, oldCwd, oldComspec;
    bool hadComspec = false;
};
}  // namespace

TEST_F(DosShellTest, RunsComspecWithAnEmptyTailAndPutsEverythingBack) {
    // The script reports its argument count and directory in a file beside itself, which it finds
    // through $0. Its cd / moves only the shell's own process; the door must still be in its
    // working directory.
    WriteShell("echo \"args=$# pwd=$(pwd)\" > \"$(dirname \"$0\")/ran\"\ncd /\n");
    FillPattern();
    ConsoleGotoXY(17, 9);
    DoorSetColor(12, 9);  // blink over blue, kept through the shell
    Byte attrBefore = textAttr;
    std::vector<Byte> before(VideoMemory, VideoMemory + kVideoBytes);

    KeyboardPushExtended(scan::AltD);
    EXPECT_EQ(SysopKeyCheck(), 0);

    EXPECT_EQ(ReadFile("ran"), "args=0 pwd=" + work + "\n");
    EXPECT_EQ(Cwd(), work);
    // Columns 79 and 80 of row 23 are left out because the repaint stops at column 78 there.
    for (int r = 1; r <= 23; ++r)
        for (int c = 1; c <= (r == 23 ? 78 : 80); ++c) {
            int i = ((r - 1) * 80 + c - 1) * 2;
            ASSERT_EQ(VideoMemory[i], before[i]) << c << "," << r;
            ASSERT_EQ(VideoMemory[i + 1], before[i + 1]) << c << "," << r;
        }
    EXPECT_EQ(WindowRows().find("dropped to DOS"), std::string::npos);
    EXPECT_EQ(WindowRows().find("Type EXIT"), std::string::npos);
    EXPECT_EQ(ScreenRow(24).substr(0, 14), " Ada Lovelace ");
    EXPECT_EQ(ScreenAttr(1, 24), 112);
    // The repaint alone would leave the cursor at column 79 of row 23, so it must be put back
    // afterwards.
    EXPECT_EQ(ConsoleWhereX(), 17);
    EXPECT_EQ(ConsoleWhereY(), 9);
    EXPECT_EQ(textAttr, attrBefore);
}

TEST_F(DosShellTest, AShellThatCannotStartLeavesTheDoorAsAfterANormalReturn) {
    setenv("COMSPEC", (dir + "/no-such-shell").c_str(), 1);
    DoorWrite("Choose: ");
    std::string windowBefore = WindowRows();
    KeyboardPushExtended(scan::AltD);
    EXPECT_EQ(SysopKeyCheck(), 0);
    EXPECT_EQ(DosLastProgramStatus(), -1);
    EXPECT_EQ(WindowRows().substr(0, 80 * 22 + 78), windowBefore.substr(0, 80 * 22 + 78));
    EXPECT_EQ(ConsoleWhereX(), 9);
    EXPECT_EQ(Cwd(), work);
}

TEST_F(DosShellTest, ADirectoryRemovedInTheShellIsAFatalIoError) {
    // Removes the door's current directory while the shell runs, so the door cannot return to it
    // and ends with code 3. TearDown still works, since oldCwd lies outside the temporary
    // directory.
    WriteShell("rmdir \"$(dirname \"$0\")/Work Dir\"\n");
    KeyboardPushExtended(scan::AltD);
    EXPECT_EQ(ExitCodeOf([] { SysopKeyCheck(); }), 3);
}
