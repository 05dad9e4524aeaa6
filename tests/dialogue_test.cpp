// The download dialogue in a local logon, driven through the door's own key
// input: the rows it leaves on the screen (text and colour) and the command
// tail that reaches the protocol driver, here a script that writes down its
// arguments one per line after their count.
#include <fcntl.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include "door/download.h"
#include "session/session.h"
#include "framework/startup.h"
#include "platform/pc/keyboard.h"
#include "platform/pc/video.h"
#include "support/door_fixture.h"

namespace {

const char kDriver[] = "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > args.txt\n";

std::string TribbsSys(int lines, const std::string& line15) {
    std::string s;
    for (int n = 1; n <= lines; ++n) s += (n == 15 ? line15 : std::to_string(n)) + "\r\n";
    return s;
}

struct Segment {
    std::string text;
    int attr;
};

class DialogueTest : public DoorTest {
protected:
    DoorDir dir;

    void SetUp() override {
        DoorTest::SetUp();
        dir.Write("TTPROT.EXE", kDriver, true);
        dir.Write("door.cfg", Config("C:\\FILES\\DEMO.ZIP", "Download it", "Pick one"));
        dir.Write("TRIBBS.SYS", TribbsSys(15, "abc"));
        SetCommandLine("door.cfg /L");
    }

    static std::string Config(const std::string& file, const std::string& question,
                              const std::string& prompt) {
        return "TRIBBS\r\n.\r\n\r\n\r\n0\r\n" + file + "\r\n" + question + "\r\n" + prompt + "\r\n";
    }

    // Start-up and the dialogue without the final clear, so the screen
    // shows what the caller saw when the driver was handed the line.
    int RunDialogue(const std::string& keys) {
        TypeKeys("Ada\r" + keys);
        return ExitCodeOf([] {
            DoorStartup();
            PStrSet(DoorSession.programTitle, "Quillmarrowgate v1.0");
            DownloadDoor();
        });
    }

    // The driver's arguments, or {} when it was not run.
    std::vector<std::string> DriverArgs() {
        if (!dir.Exists("args.txt")) return {};
        std::vector<std::string> lines;
        std::string all = dir.Read("args.txt"), line;
        for (char c : all) {
            if (c == '\n') {
                lines.push_back(line);
                line.clear();
            } else {
                line += c;
            }
        }
        EXPECT_FALSE(lines.empty());
        if (!lines.empty()) {
            EXPECT_EQ(lines[0], std::to_string(lines.size() - 1));
            lines.erase(lines.begin());
        }
        return lines;
    }

    static void ExpectRow(int row, const std::vector<Segment>& segments) {
        int column = 1;
        for (const Segment& s : segments)
            for (char ch : s.text) {
                EXPECT_EQ(ScreenChar(column, row), static_cast<Byte>(ch))
                    << "row " << row << " column " << column;
                EXPECT_EQ(ScreenAttr(column, row), s.attr) << "row " << row << " column " << column;
                ++column;
            }
        for (; column <= 80; ++column)
            EXPECT_EQ(ScreenChar(column, row), ' ') << "row " << row << " column " << column;
    }
};

TEST_F(DialogueTest, ConfirmAndPickZmodemLeavesTheScreenRowByRow) {
    EXPECT_EQ(RunDialogue("yz"), -1);
    ExpectRow(1, {});
    ExpectRow(2, {});
    ExpectRow(3, {{" \xFE ", 2},
                  {"Quillmarrowgate v1.0 ", 10},
                  {"-", 15},
                  {" By Ostrelvanik ", 10},
                  {"\xFE ", 2}});
    ExpectRow(4, {});
    ExpectRow(5, {{"Download it (Y/n): Yes", 15}});
    ExpectRow(6, {});
    ExpectRow(7, {});
    const char* names[] = {"Xmodem", "Xmodem-1K", "Ymodem", "Ymodem-G", "Zmodem"};
    const char keys[] = {'X', '1', 'Y', 'G', 'Z'};
    for (int i = 0; i < 5; ++i)
        ExpectRow(8 + i, {{std::string(1, keys[i]) + " -> ", 10}, {names[i], 15}});
    ExpectRow(13, {});
    ExpectRow(14, {{"Pick one: ", 15}, {"Zmodem", 13}});
    ExpectRow(15, {});
    ExpectRow(16, {});
    ExpectRow(17, {{"Activating protocol .......", 15}});
    for (int row = 18; row <= 23; ++row) ExpectRow(row, {});
    EXPECT_EQ(ConsoleWhereY(), 18);
    EXPECT_EQ(ScreenRow(24).substr(29, 20), "Quillmarrowgate v1.0");  // status rows kept
    EXPECT_EQ((std::vector<std::string>{"0", "0", "abc", "ZU", "C:\\FILES\\DEMO.ZIP"}),
              DriverArgs());
}

TEST_F(DialogueTest, EveryKeyButNIsYes) {
    for (std::string key : {"\r", "Y", "y", "x", " ", "\x1b"}) {
        SCOPED_TRACE(int(key[0]));
        SetUp();
        EXPECT_EQ(RunDialogue(key + "x"), -1);
        EXPECT_EQ(ScreenRowTrimmed(5), "Download it (Y/n): Yes");
        EXPECT_EQ((std::vector<std::string>{"0", "0", "abc", "XU", "C:\\FILES\\DEMO.ZIP"}),
                  DriverArgs());
        unlink("args.txt");
    }
}

TEST_F(DialogueTest, NoRunsNoDriverAndEndsWithBlankScreens) {
    for (char key : {'n', 'N'}) {
        SetUp();
        TypeKeys(std::string("Ada\r") + key);
        int code = ExitCodeOf([] {
            DoorStartup();
            DoorMain();
        });
        EXPECT_EQ(code, 0);
        EXPECT_FALSE(dir.Exists("args.txt"));
        // The window was cleared in the dialogue's last colour; the status
        // rows by the exit handler in 7.
        for (int row = 1; row <= 25; ++row) EXPECT_EQ(ScreenRowTrimmed(row), "") << row;
        for (int row = 24; row <= 25; ++row)
            for (int column = 1; column <= 80; ++column)
                ASSERT_EQ(ScreenAttr(column, row), 7) << column << "," << row;
        EXPECT_EQ(textAttr, 7);
        EXPECT_EQ(ConsoleCursorScreenX(), 1);
        EXPECT_EQ(ConsoleCursorScreenY(), 24);
    }
}

TEST_F(DialogueTest, FullRunEndsWithZeroAndBlankScreens) {
    TypeKeys("Ada\ryz");
    EXPECT_EQ(ExitCodeOf([] {
                  DoorStartup();
                  DoorMain();
              }),
              0);
    EXPECT_EQ(ToStd(DoorSession.programTitle), "Quillmarrowgate v1.0");
    for (int row = 1; row <= 25; ++row) EXPECT_EQ(ScreenRowTrimmed(row), "") << row;
    EXPECT_EQ(DriverArgs().size(), 5u);
}

TEST_F(DialogueTest, ProtocolKeys) {
    struct {
        char key;
        const char* echo;  // nullptr: nothing echoed
        const char* argument;
    } cases[] = {
        {'z', "Zmodem", "ZU"},   {'x', "Xmodem", "XU"}, {'1', "Xmodem-1K", "1U"},
        {'y', "Ymodem", "YU"},   {'G', "Ymodem-G", "GU"}, {'Q', nullptr, "QU"},
        {'q', nullptr, "QU"},    {'!', nullptr, "!U"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.key);
        SetUp();
        EXPECT_EQ(RunDialogue(std::string("y") + c.key), -1);
        if (c.echo) {
            ExpectRow(14, {{"Pick one: ", 15}, {c.echo, 13}});
            EXPECT_EQ(ScreenRowTrimmed(17), "Activating protocol .......");
        } else {
            // No echo means no line end of its own: everything after is a row higher.
            ExpectRow(14, {{"Pick one: ", 15}});
            EXPECT_EQ(ScreenRowTrimmed(15), "");
            EXPECT_EQ(ScreenRowTrimmed(16), "Activating protocol .......");
        }
        std::vector<std::string> args = DriverArgs();
        ASSERT_EQ(args.size(), 5u);
        EXPECT_EQ(args[3], c.argument);
        unlink("args.txt");
    }
}

TEST_F(DialogueTest, LocalLogonTail) {
    EXPECT_EQ(RunDialogue("yX"), -1);
    EXPECT_EQ((std::vector<std::string>{"0", "0", "abc", "XU", "C:\\FILES\\DEMO.ZIP"}),
              DriverArgs());
}

// With no line 15 its field is empty: two blanks in a row, four arguments.
TEST_F(DialogueTest, ShortTribbsSysGivesAnEmptyField) {
    dir.Write("TRIBBS.SYS", TribbsSys(9, ""));
    EXPECT_EQ(RunDialogue("yx"), -1);
    EXPECT_EQ((std::vector<std::string>{"0", "0", "XU", "C:\\FILES\\DEMO.ZIP"}), DriverArgs());
}

TEST_F(DialogueTest, FiveLineConfiguration) {
    dir.Write("door.cfg", "TRIBBS\r\n.\r\n\r\n\r\n0\r\n");
    EXPECT_EQ(RunDialogue("yz"), -1);
    ExpectRow(5, {{" (Y/n): Yes", 15}});
    ExpectRow(14, {{": ", 15}, {"Zmodem", 13}});
    EXPECT_EQ((std::vector<std::string>{"0", "0", "abc", "ZU"}), DriverArgs());
}

TEST_F(DialogueTest, DriverNameIsMatchedWithoutCase) {
    unlink("TTPROT.EXE");
    dir.Write("ttprot.exe", kDriver, true);
    EXPECT_EQ(RunDialogue("yz"), -1);
    EXPECT_EQ(DriverArgs().size(), 5u);
}

TEST_F(DialogueTest, MissingDriverStillEndsWithZero) {
    unlink("TTPROT.EXE");
    TypeKeys("Ada\ryz");
    EXPECT_EQ(ExitCodeOf([] {
                  DoorStartup();
                  DoorMain();
              }),
              0);
    // A start-up failure ends with 0 too. This end came after the whole
    // dialogue (every key taken) through the door's own end: the screen
    // cleared, the status area gone, no message left.
    EXPECT_TRUE(KeyboardQueueEmpty());
    for (int row = 1; row <= 25; ++row) EXPECT_EQ(ScreenRowTrimmed(row), "") << "row " << row;
}

TEST_F(DialogueTest, TailIsCutAt126Characters) {
    std::string file = "C:\\" + std::string(200, 'F');
    dir.Write("door.cfg", Config(file, "Q", "P"));
    EXPECT_EQ(RunDialogue("yz"), -1);
    std::vector<std::string> args = DriverArgs();
    ASSERT_EQ(args.size(), 5u);
    std::string tail = args[0] + " " + args[1] + " " + args[2] + " " + args[3] + " " + args[4];
    EXPECT_EQ(tail.size(), 126u);
    EXPECT_EQ(args[4], file.substr(0, 126 - 11));
}

// The driver cannot see a cut from the words it gets: the door tells it in
// DOOR_TAIL_CUT (the tail's whole length), and takes away a value of that
// name its own environment may hold when it did not cut.
TEST_F(DialogueTest, TheDriverIsToldWhetherItsTailWasCut) {
    struct Case {
        size_t fileLength;  // after "0 0 abc ZU ", 11 characters
        const char* told;
    } cases[] = {
        {115, "unset"},  // 126: whole
        {116, "127"},
        {300, "255"},    // the door's own text ends at 255
    };
    const char driver[] = "#!/bin/sh\nprintf '%s' \"${DOOR_TAIL_CUT-unset}\" > cut.txt\n";
    setenv("DOOR_TAIL_CUT", "999", 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fileLength);
        SetUp();
        dir.Write("TTPROT.EXE", driver, true);
        dir.Write("door.cfg", Config("C:\\" + std::string(c.fileLength - 3, 'F'), "Q", "P"));
        EXPECT_EQ(RunDialogue("yz"), -1);
        EXPECT_EQ(dir.Read("cut.txt"), c.told);
        unlink("cut.txt");
    }
    unsetenv("DOOR_TAIL_CUT");
}

TEST_F(DialogueTest, TailTextIsNeverACommand) {
    dir.Write("door.cfg", Config("a;touch${IFS}pwned;$(touch${IFS}pwned)'\"", "Q", "P"));
    EXPECT_EQ(RunDialogue("yz"), -1);
    std::vector<std::string> args = DriverArgs();
    ASSERT_EQ(args.size(), 5u);
    EXPECT_EQ(args[4], "a;touch${IFS}pwned;$(touch${IFS}pwned)'\"");
    EXPECT_FALSE(dir.Exists("pwned"));
}

TEST_F(DialogueTest, MissingTribbsSysIsRuntimeError2BeforeTheBanner) {
    unlink("TRIBBS.SYS");
    std::string reportPath = dir.path() + "/report.txt";
    int fd = open(reportPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    DosSetReportFd(fd);
    int code = RunDialogue("yz");
    DosSetReportFd(-1);
    close(fd);
    EXPECT_EQ(code, 2);
    std::string report = dir.Read("report.txt");
    EXPECT_TRUE(std::regex_match(report, std::regex("Runtime error 002 at [0-9A-F]{4}:[0-9A-F]{4}\\.\r\n")))
        << report;
    for (int row = 1; row <= 25; ++row) EXPECT_EQ(ScreenRowTrimmed(row), "") << row;
    EXPECT_FALSE(dir.Exists("args.txt"));
    EXPECT_EQ(ConsoleCursorScreenY(), 24);  // the exit handler ran
}

}  // namespace
