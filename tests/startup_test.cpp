// Start-up: the fatal conditions and their messages, the configuration
// file's line rules, the local logon and the IRQ argument. The drop file is
// TRIBBS.SYS of a local caller; what the reader takes from it is not looked at.
#include <string>

#include "session/session.h"
#include "framework/startup.h"
#include "platform/dos/dos.h"
#include "platform/pc/keyboard.h"
#include "platform/pc/video.h"
#include "support/door_fixture.h"

namespace {

// A caller on no port at rate 0, so that no serial port is opened.
const char kTribbsSys[] =
    "1\r\nAda Lovelace\r\n3\r\n10\r\n5\r\nY\r\n60\r\n8\r\n9\r\n10\r\n1\r\n0\r\n0\r\n14\r\n"
    "abc\r\nN\r\n17\r\n18\r\nAda\r\n";

// The scratch directory is a member, so it exists and is the current directory before SetUp writes
// into it. It also outlives every repeated SetUp within one test, so files of earlier cases stay
// until they are written again.
class StartupTest : public DoorTest {
protected:
    DoorDir dir;

    // Besides the framework's own call, the table loops call this before each case to put the door
    // back to its load-time state. Keys for a case are typed after it, because the reset covers
    // the PC model too.
    void SetUp() override {
        DoorTest::SetUp();
        dir.Write("TRIBBS.SYS", kTribbsSys);
    }

    // Configuration whose line 2 is the scratch directory.
    std::string Config(const std::string& line1, const std::string& line5) const {
        return line1 + "\r\n" + dir.DosPath() + "\r\nthree\r\nfour\r\n" + line5 +
               "\r\nC:\\FILES\\DEMO.ZIP\r\nQuestion\r\nPrompt\r\n";
    }

    // A result of -1 means that DoorStartup returned, that is, start-up succeeded. Any other value
    // is the exit code of a stop.
    int Start(const std::string& tail) {
        SetCommandLine(tail);
        return ExitCodeOf([] { DoorStartup(); });
    }

    // The screen's text rows 1-23 that are not empty.
    static std::vector<std::string> Lines() {
        // Empty rows are dropped, so an index into the result counts messages, not screen rows.
        // Rows 24-25 are left out because they belong to the status area.
        std::vector<std::string> lines;
        for (int row = 1; row <= 23; ++row)
            if (!ScreenRowTrimmed(row).empty()) lines.push_back(ScreenRowTrimmed(row));
        return lines;
    }

    // What a stop during start-up leaves: the message, exit 0, status rows blank.
    // The message is the last line, or the one above the hint.
    void ExpectFatal(int code, const std::string& message, const std::string& hint = "") {
        // Fatal stops end with exit code 0 as well, so only the text on the screen tells one from
        // another; the code merely shows that the program ended instead of returning -1.
        EXPECT_EQ(code, 0);
        std::vector<std::string> lines = Lines();
        // ASSERT leaves this helper at once when there are too few lines. Without it the unsigned
        // subtraction below would wrap and index outside the vector.
        ASSERT_GE(lines.size(), hint.empty() ? 1u : 2u);
        EXPECT_EQ(lines[lines.size() - (hint.empty() ? 1 : 2)], message);
        if (!hint.empty()) {
            EXPECT_EQ(lines.back(), hint);
        }
        EXPECT_EQ(ScreenRowTrimmed(24), "");
        EXPECT_EQ(ScreenRowTrimmed(25), "");
        EXPECT_EQ(textAttr, 7);
    }
};

TEST_F(StartupTest, NoArgument) {
    // SetCommandLine always passes a second argument, even for an empty tail, so the case without
    // any argument has to set argv itself.
    const char* argv[] = {"quillmarrowgate"};
    DosSetCommandLine(1, argv);
    ExpectFatal(ExitCodeOf([] { DoorStartup(); }),
                "\xFE ERROR: Config file name not specified on command line!",
                "Try 'quillmarrowgate --help' for more information.");
}

TEST_F(StartupTest, ConfigurationFileMissing) {
    ExpectFatal(Start("nothere.cfg"), "\xFE ERROR: Unable to open file 'nothere.cfg'!");
}

TEST_F(StartupTest, BbsTypeKeyword) {
    struct {
        const char* line1;
        const char* shown;  // nullptr: accepted
    } cases[] = {
        {"TRIBBS", nullptr}, {"tribbs", nullptr}, {"TriBBS", nullptr},
        {"TRIBBS ", "TRIBBS "}, {" TRIBBS", " TRIBBS"}, {"GAP ", "GAP "},
        {"gap x", "GAP X"}, {"DOS", "DOS"}, {"", ""},
    };
    // The keyword is matched without regard to case but with its blanks: "tribbs" passes, "TRIBBS
    // " does not. A refused line is quoted in upper case, so "gap x" is reported as 'GAP X'.
    for (auto& c : cases) {
        SCOPED_TRACE(c.line1);
        SetUp();
        dir.Write("door.cfg", Config(c.line1, "0"));
        int code = Start("door.cfg");
        if (c.shown) {
            ExpectFatal(code, std::string("\xFE Error in configuration--invalid BBS type '") +
                                  c.shown + "'!");
        } else {
            EXPECT_EQ(code, -1);
        }
    }
}

TEST_F(StartupTest, GapIsAKnownType) {
    dir.Write("door.cfg", Config("gap", "0"));
    // DOOR.SYS is not there: the stop is the DOOR.SYS reader's own.
    std::string shown = dir.DosPath() + "\\";
    // The message shows the path in upper case, so the expected text is converted the same way: a
    // to z move down by 32, as in 'a' 97 to 'A' 65, while digits, the colon and backslashes stay.
    for (char& c : shown)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    ExpectFatal(Start("door.cfg"), "\xFE ERROR: " + shown + "DOOR.SYS not found!");
}

TEST_F(StartupTest, EmptyConfigurationIsAnInvalidType) {
    dir.Write("door.cfg", "");
    ExpectFatal(Start("door.cfg"), "\xFE Error in configuration--invalid BBS type ''!");
}

TEST_F(StartupTest, DropFileDirectoryGetsItsBackslash) {
    // A backslash is added only where the line does not already end in one. An empty line
    // therefore becomes a lone backslash.
    struct {
        std::string line2, stored;
    } cases[] = {
        {"C:\\BBS", "C:\\BBS\\"},
        {"C:\\BBS\\", "C:\\BBS\\"},
        {"", "\\"},
        {dir.DosPath(), dir.DosPath() + "\\"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.line2);
        SetUp();
        dir.Write("door.cfg", "TRIBBS\r\n" + c.line2 + "\r\n\r\n\r\n0\r\n");
        // The exit code is not looked at: the stored directory must be right whether or not
        // start-up got past the drop file.
        Start("door.cfg");
        EXPECT_EQ(ToStd(DoorSession.dropFileDir), c.stored);
    }
}

TEST_F(StartupTest, StoredLines) {
    dir.Write("door.cfg", Config("TRIBBS", "0"));
    EXPECT_EQ(Start("door.cfg"), -1);
    EXPECT_EQ(ToStd(DoorSession.configLine3), "three");
    EXPECT_EQ(ToStd(DoorSession.configLine4), "four");
    EXPECT_EQ(DoorSession.lockedBaud, 0);
}

// The locked rate is announced after the drop file has been read; the
// IRQ stop that follows keeps it on the screen.
TEST_F(StartupTest, LockedRate) {
    // The number may be hexadecimal ($4B00 is 4*4096 + 11*256 = 19200), may carry a plus sign or
    // leading blanks, and ends at the first blank, so " and more" is ignored.
    struct {
        std::string line5;
        LongInt locked;
    } cases[] = {{"19200", 19200}, {"$4B00", 19200}, {"  38400 and more", 38400}, {"+9600", 9600}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.line5);
        SetUp();
        dir.Write("door.cfg", Config("TRIBBS", c.line5));
        // IRQ 16 is out of range and forces a stop after the announcement. A successful start
        // would clear the text rows and take the message with it.
        int code = Start("door.cfg 16");
        EXPECT_EQ(DoorSession.lockedBaud, c.locked);
        std::vector<std::string> lines = Lines();
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0], "\xFE Serial port locked at: " + std::to_string(c.locked));
        ExpectFatal(code, "\xFE ERROR: Invalid Nonstandard IRQ!");
    }
}

TEST_F(StartupTest, BadLockedRateIsAConfigurationError) {
    // Text stuck to the digits makes the number invalid, unlike text after a blank. The last value
    // is refused for its size, as it lies above 2147483647, the largest signed 32-bit number.
    for (const char* line5 : {"abc", "19200x", "$", "99999999999"}) {
        SCOPED_TRACE(line5);
        SetUp();
        dir.Write("door.cfg", Config("TRIBBS", line5));
        ExpectFatal(Start("door.cfg"), "\xFE Error in configuration file 'door.cfg'!");
    }
}

TEST_F(StartupTest, EmptyLine5TakesLine6) {
    std::string base = "TRIBBS\r\n" + dir.DosPath() + "\r\n\r\n\r\n\r\n";
    dir.Write("door.cfg", base + "2400\r\n");
    EXPECT_EQ(Start("door.cfg"), -1);
    EXPECT_EQ(DoorSession.lockedBaud, 2400);

    SetUp();
    // Here the number search meets a path instead of digits, so an empty rate line in an otherwise
    // ordinary configuration ends in the configuration error.
    dir.Write("door.cfg", base + "C:\\FILES\\DEMO.ZIP\r\n");
    ExpectFatal(Start("door.cfg"), "\xFE Error in configuration file 'door.cfg'!");
}

TEST_F(StartupTest, LocalLogonRepeatsThePromptWhileTheNameIsEmpty) {
    dir.Write("door.cfg", "anything at all\r\nC:\\BBS\r\n\r\n\r\n0\r\n");
    SetCommandLine("door.cfg /l");
    // Three entries: two empty ones, each of which brings the prompt back, and one of two blanks,
    // which is accepted. That makes the three prompts expected below.
    TypeKeys("\r\r  \r");
    // ReadDoorConfig is called directly because DoorStartup would go on to clear the prompts from
    // the screen and add the backslash to the directory.
    EXPECT_EQ(ExitCodeOf([] { ReadDoorConfig(); }), -1);
    EXPECT_EQ((std::vector<std::string>{"\xFE Local Logon", "\xFE Please enter your name:",
                                        "\xFE Please enter your name:",
                                        "\xFE Please enter your name:"}),
              Lines());
    EXPECT_EQ(ToStd(DoorSession.userName), "  ");  // blanks only are a name
    EXPECT_EQ(ToStd(DoorSession.dropFileDir), "C:\\BBS");  // left as read
}

TEST_F(StartupTest, LocalLogonSession) {
    // The first name is what stands before the first blank. A leading blank therefore gives an
    // empty first name, while the full name keeps the blank.
    struct {
        const char* name;
        const char* first;
    } cases[] = {{"Ada Lovelace", "Ada"}, {"Ada", "Ada"}, {" Ada", ""}, {"A B C", "A"}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        dir.Write("door.cfg", "x\r\n\r\n\r\n\r\n0\r\n");
        TypeKeys(std::string(c.name) + "\r");
        EXPECT_EQ(Start("door.cfg /L"), -1);
        EXPECT_EQ(ToStd(DoorSession.userName), c.name);
        EXPECT_EQ(ToStd(DoorSession.firstName), c.first);
        EXPECT_EQ(DoorSession.comPort, 0);
        EXPECT_EQ(DoorSession.baudRate, 0);
        EXPECT_EQ(DoorSession.customIrq, 0);
        EXPECT_EQ(DoorSession.minutesAllowed, 60);
    }
}

TEST_F(StartupTest, LocalLogonStillNeedsAReadableConfiguration) {
    dir.Write("door.cfg", "x\r\n\r\n\r\n\r\nabc\r\n");
    TypeKeys("Ada\r");
    ExpectFatal(Start("door.cfg /L"), "\xFE Error in configuration file 'door.cfg'!");
    // The reset also drops the earlier case's state. No name is typed this time, so the missing
    // file has to be reported without one.
    SetUp();
    ExpectFatal(Start("missing.cfg /L"), "\xFE ERROR: Unable to open file 'missing.cfg'!");
}

TEST_F(StartupTest, IrqArgument) {
    // Unlike the locked rate, an argument that is not a number counts as 0 and is no error. The
    // range is tested after the cut to 16 bits: 65541 is 65536 + 5 and passes as 5, while 16 and
    // -1 stop the door.
    struct {
        const char* argument;
        int irq;  // -1: the IRQ stop
    } cases[] = {
        {"5", 5}, {"0", 0}, {"15", 15}, {"$F", 15}, {"x", 0}, {"5x", 0}, {"16", -1}, {"-1", -1},
        {"65541", 5},  // only the low 16 bits count
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.argument);
        SetUp();
        dir.Write("door.cfg", Config("TRIBBS", "0"));
        int code = Start(std::string("door.cfg ") + c.argument);
        if (c.irq < 0) {
            ExpectFatal(code, "\xFE ERROR: Invalid Nonstandard IRQ!");
            EXPECT_EQ(ToStd(DoorSession.userName), "Ada Lovelace");  // after the drop file
        } else {
            EXPECT_EQ(code, -1);
            EXPECT_EQ(DoorSession.customIrq, c.irq);
        }
    }
}

TEST_F(StartupTest, ScreenAfterStartup) {
    dir.Write("door.cfg", Config("TRIBBS", "0"));
    ConsoleGotoXY(30, 12);
    textAttr = 0x4E;
    ConsoleWrite("old text");
    // SetUp left the clock at 12:00:00. A different time shows that the start time is taken during
    // start-up and not left over from the reset.
    clock.Set(9, 15, 42);
    EXPECT_EQ(Start("door.cfg"), -1);
    for (int row = 1; row <= 23; ++row) EXPECT_EQ(ScreenRowTrimmed(row), "") << row;
    EXPECT_EQ(ScreenAttr(40, 12), 7);
    EXPECT_EQ(textAttr, 7);
    ConsoleWindowRect w = ConsoleGetWindow();
    EXPECT_EQ(w.top, 1);
    EXPECT_EQ(w.bottom, 23);
    EXPECT_EQ(w.right, 80);
    EXPECT_EQ(ConsoleWhereX(), 1);
    EXPECT_EQ(ConsoleWhereY(), 1);
    // The status area, with no title yet.
    EXPECT_EQ(ScreenRow(24).substr(0, 14), " Ada Lovelace ");
    // These are columns 15 to 65, between the name and the time field, where a title would stand.
    EXPECT_EQ(ScreenRow(24).substr(14, 51), std::string(51, ' '));
    EXPECT_EQ(ScreenAttr(1, 25), 112);
    EXPECT_EQ(DoorSession.doorStartTime.hour, 9);
    EXPECT_EQ(DoorSession.doorStartTime.minute, 15);
    EXPECT_EQ(DoorSession.doorStartTime.second, 42);
    EXPECT_EQ(DoorSession.videoSegment, 0xB800);
}

TEST_F(StartupTest, MonochromeDisplay) {
    BiosSetVideoModeAtStart(7);
    dir.Write("door.cfg", Config("TRIBBS", "0"));
    EXPECT_EQ(Start("door.cfg"), -1);
    EXPECT_EQ(DoorSession.videoSegment, 0xB000);
}

// A message printed on the last screen rows is scrolled up before the
// exit handler blanks rows 24-25, so the sysop can still read it.
TEST_F(StartupTest, FatalMessageOnTheLastRowStaysReadable) {
    ConsoleGotoXY(1, 25);
    ExpectFatal(Start("nothere.cfg"), "\xFE ERROR: Unable to open file 'nothere.cfg'!");
}

TEST_F(StartupTest, ExitHandlerRunsOnceAndTakesItselfOut) {
    dir.Write("door.cfg", Config("TRIBBS", "0"));
    EXPECT_EQ(Start("door.cfg"), -1);
    // Start-up must leave the handler installed, or the later program end would not blank the
    // status rows.
    EXPECT_EQ(ExitProc, &DoorExitHandler);
    ConsoleGotoXY(5, 5);
    ConsoleWrite("still here");
    // Ending the program runs the handler, which has to unhook itself from ExitProc so that it
    // cannot be entered a second time.
    EXPECT_EQ(ExitCodeOf([] { EndProgram(0); }), 0);
    EXPECT_EQ(ExitProc, nullptr);
    // The text rows survive the exit; the four blanks come from writing at column 5. Only the
    // status rows are blanked, and the cursor is left at the start of row 24.
    EXPECT_EQ(ScreenRowTrimmed(5), "    still here");
    EXPECT_EQ(ScreenRowTrimmed(24), "");
    EXPECT_EQ(ConsoleCursorScreenX(), 1);
    EXPECT_EQ(ConsoleCursorScreenY(), 24);
}

TEST_F(StartupTest, UpperCaseStringTouchesOnlyAToZ) {
    PString s;
    // The characters next to the letter ranges are the edge cases: the backquote comes just before
    // 'a', the brace just after 'z' and @ just before 'A'. Bytes from 128 up must pass unchanged,
    // so accented letters are not converted.
    PStrSet(s, "abz{`@AZ09 \x84\xE1\xFF");
    EXPECT_EQ(ToStd(UpperCaseString(s)), "ABZ{`@AZ09 \x84\xE1\xFF");
}

// Line editing at the name prompt: the name the keys leave, and the echo
// after the prompt, which must show exactly that name.
TEST_F(StartupTest, NamePromptEditing) {
    // The braces build a string of exactly two characters. A plain C string would end at the NUL
    // and lose the scan code.
    auto ext = [](Byte scanCode) { return std::string{'\0', static_cast<char>(scanCode)}; };
    const std::string x126(126, 'x');
    // Some key strings are split after a hex escape, because the A or B that follows would
    // otherwise be read as another hex digit. In the Backspace case at the cap, y and z are
    // dropped, one x is removed and q fills its place, so the name is 125 x and a q.
    struct {
        const char* what;
        std::string keys;  // NUL then a scan code: an extended key
        std::string name;
    } cases[] = {
        {"Backspace takes back the last character", "Adx\ba\r", "Ada"},
        {"Backspace on an empty line leaves the prompt", "\b\bAda\r", "Ada"},
        {"Esc takes back the whole line", "Bob\x1b" "Ada\r", "Ada"},
        {"Esc on an empty line", "\x1b" "Ada\r", "Ada"},
        {"126 characters at most", x126 + "yz\r", x126},
        {"at the cap Backspace makes room again", x126 + "yz\bq\r", x126.substr(1) + "q"},
        {"control keys are ignored; DEL (127) is a character", "A\x01\x07\t\n\x1a\x7f" "B\r", "A\x7f" "B"},
        {"extended keys are ignored, scan codes and all",
         "A" + ext(scan::Home) + ext(scan::Left) + ext(scan::Del) + ext(scan::F1) + ext(scan::AltD) + "B\r", "AB"},
        {"characters 128 to 255 are taken", "\x84\xE1\xFF\r", "\x84\xE1\xFF"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        dir.Write("door.cfg", "x\r\n\r\n\r\n\r\n0\r\n");
        SetCommandLine("door.cfg /L");
        for (size_t i = 0; i < c.keys.size(); ++i) {
            // The NUL uses up the next character as its scan code, so each NUL in the table needs
            // one after it.
            if (c.keys[i] == '\0')
                KeyboardPushExtended(static_cast<Byte>(c.keys[++i]));
            else
                KeyboardPushChar(static_cast<Byte>(c.keys[i]));
        }
        EXPECT_EQ(ExitCodeOf([] { ReadDoorConfig(); }), -1);
        EXPECT_EQ(ToStd(DoorSession.userName), c.name);
        std::string echo;
        // Whole rows are joined because a long name wraps: the prompt takes 26 columns, so 126
        // characters end in column 72 of the following row. Row 1 holds the logon heading and is
        // left out.
        for (int row = 2; row <= 23; ++row) echo += ScreenRow(row);
        echo.erase(echo.find_last_not_of(' ') + 1);
        EXPECT_EQ(echo, "\xFE Please enter your name: " + c.name);
        EXPECT_TRUE(KeyboardQueueEmpty());
    }
}

}  // namespace
