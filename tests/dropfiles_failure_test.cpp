// Start-up around the drop-file read: each failure message through
// DoorStartup, on the local screen, with its exit code; the order of the
// messages that follow a read; and the example configurations a sysop tries
// first.
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "framework/dropfiles.h"
#include "framework/reset.h"
#include "session/session.h"
#include "framework/startup.h"
#include "platform/host/tty.h"
#include "platform/host/line/handle.h"
#include "platform/pc/video.h"
#include "serial/com.h"
#include "support/drop_fixture.h"

namespace {
// ---- Failure messages through the whole start-up ----------------------------------------------
struct FailureCase {
    // The cases are filled in by position, and suffix comes before prefix there although the
    // message is put together as prefix, directory, suffix.
    const char* what;
    const char* keyword;
    std::function<void(const std::string& dir)> make;  // fills the drop-file directory
    std::string suffix;                                // after prefix + directory
    const char* prefix;
    // Left null, no open is made to fail and the case depends on its files alone.
    const char* faultName = nullptr;                   // one open of it fails after FileExists
};

class FailureTest : public DropTest {
protected:
    // Runs DoorStartup on a configuration naming the case's type and a new
    // drop-file directory; returns the exit code.
    int Start(const char* keyword, const std::function<void(const std::string&)>& make,
              const std::string& locked = "0", const std::string& extraArg = "") {
        // NewDir moves dos_ and count_ on to the new directory, so both are read after it, and a
        // test that calls Start finds that directory in dos_ afterwards. The files are made before
        // start-up runs, since it looks for them at once.
        std::string dir = NewDir();
        make(dir);
        std::string cfg = root_ + "/door" + std::to_string(count_) + ".cfg";
        // The directory without its last backslash: start-up appends it.
        WriteFile(cfg, std::string(keyword) + "\r\n" + dos_.substr(0, dos_.size() - 1) + "\r\n\r\n\r\n" +
                           locked + "\r\n");
        // All cases run in one process, so what the last start-up left behind is cleared before
        // the new command line is set.
        DoorReset();
        SetCommandLine(cfg + (extraArg.empty() ? "" : " " + extraArg));
        // The result is -1 when DoorStartup returns normally, otherwise the code the door ended
        // with. A failure here ends with 0, so 0 does not mean success.
        return ExitCodeOf(DoorStartup);
    }
};

// Builds the step that fills a directory but does not run it. The list is captured by value
// because the returned function is kept in a case table and called long after this call's
// arguments are gone. An empty list leaves the directory empty.
std::function<void(const std::string&)> Files(std::vector<std::pair<std::string, std::string>> files,
                                              mode_t mode = 0644) {
    return [files, mode](const std::string& dir) {
        for (const auto& [name, bytes] : files) {
            // "<dir>" as the content asks for a directory of that name, which exists but cannot be
            // opened as a file. The mode is not applied to it.
            if (bytes == "<dir>") {
                mkdir((dir + "/" + name).c_str(), 0755);
                continue;
            }
            WriteFile(dir + "/" + name, bytes);
            // Set after the writing, so that a read-only file can still be given its content. One
            // mode covers every file of the call.
            chmod((dir + "/" + name).c_str(), mode);
        }
    };
}

const char* kNotFound = "\xFE ERROR: ";
const char* kOpening = "\xFE ERROR opening file:  ";
const char* kReading = "\xFE ERROR reading from file: ";
// DOOR.SYS has its own wording for a read error, and its message ends without an exclamation mark,
// as that of DORINFO1.DEF does; the suffixes in the table keep that difference.
const char* kDoorReading = "\xFE ERROR: Could not read from file: ";

TEST_F(FailureTest, EveryMessageExactly) {
    // Used only where the content is never reached: the file is read-only, held, or passed over
    // for a directory. It need not be a valid drop file.
    const std::string good = "1\r\n";
    const std::string bad = "N/A\r\nN/A\r\nN/A\r\nN/A\r\nN/A\r\nN/A\r\nN/A\r\nN/A\r\nN/A\r\nN/A\r\nN/A\r\n"
                            "N/A\r\nN/A\r\nN/A\r\nN/A\r\nN/A\r\nN/A\r\nN/A\r\nN/A\r\nN/A\r\nN/A\r\n";
    // A DOOR.SYS whose line 1 names a port, so line 2 is read as a number.
    const std::string badDoor = "COM1:\r\n" + bad;
    // Full size and one byte short. The short one also serves the case without USERS: had
    // PCBOARD.SYS been read before USERS was looked for, the message would be a read error on
    // PCBOARD.SYS and not "USERS not found!".
    std::string pcb128(128, ' '), pcb127(127, ' ');
    pcb128.replace(23, 2, Int16(1));
    // Exactly one USERS record of 400 bytes, so record 1 is the only one that can be read.
    std::string users(400, ' ');
    std::string pcbRecord9 = pcb128;
    // Record 9 would begin at byte 8 * 400 = 3200, far past the end of the 400-byte file.
    pcbRecord9.replace(23, 2, Int16(9));
    std::string pcbRecord0 = pcb128, pcbRecordM1 = pcb128, pcbRecordMin = pcb128;
    // Numbers below 1 name no record. -1 is stored as FF FF and -32768, the lowest a 16-bit number
    // goes, as 00 80; each has to end in the USERS read error.
    pcbRecord0.replace(23, 2, Int16(0));
    pcbRecordM1.replace(23, 2, Int16(-1));
    pcbRecordMin.replace(23, 2, Int16(-32768));

    const FailureCase cases[] = {
        // Not found.
        {"no DOOR.SYS", "GAP", Files({}), "DOOR.SYS not found!", kNotFound},
        {"no DORINFO1.DEF", "RBBS", Files({}), "DORINFO1.DEF not found!", kNotFound},
        {"no CALLINFO.BBS", "WC", Files({}), "CALLINFO.BBS not found!", kNotFound},
        {"no SFDOORS.DAT", "SF", Files({}), "SFDOORS.DAT not found!", kNotFound},
        {"no CHAIN.TXT", "WWIV", Files({}), "CHAIN.TXT not found!", kNotFound},
        {"no TRIBBS.SYS", "TRIBBS", Files({}), "TRIBBS.SYS not found!", kNotFound},
        {"no PCBOARD.SYS", "PCB", Files({{"USERS", users}}), "PCBOARD.SYS not found!", kNotFound},
        {"no USERS, and PCBOARD.SYS is not opened first", "PCB", Files({{"PCBOARD.SYS", pcb127}}),
         "USERS not found!", kNotFound},
        {"no USERS nor PCBOARD.SYS", "PCB", Files({}), "PCBOARD.SYS not found!", kNotFound},
        // Read-only counts as not found, root or not.
        {"read-only DOOR.SYS", "GAP", Files({{"DOOR.SYS", good}}, 0444), "DOOR.SYS not found!", kNotFound},
        {"read-only DORINFO1.DEF", "RBBS", Files({{"DORINFO1.DEF", good}}, 0444), "DORINFO1.DEF not found!", kNotFound},
        {"read-only CALLINFO.BBS", "WC", Files({{"CALLINFO.BBS", good}}, 0444), "CALLINFO.BBS not found!", kNotFound},
        {"read-only SFDOORS.DAT", "SF", Files({{"SFDOORS.DAT", good}}, 0444), "SFDOORS.DAT not found!", kNotFound},
        {"read-only CHAIN.TXT", "WWIV", Files({{"CHAIN.TXT", good}}, 0444), "CHAIN.TXT not found!", kNotFound},
        {"read-only TRIBBS.SYS", "TRIBBS", Files({{"TRIBBS.SYS", good}}, 0444), "TRIBBS.SYS not found!", kNotFound},
        {"read-only PCBOARD.SYS and USERS", "PCB", Files({{"PCBOARD.SYS", pcb128}, {"USERS", users}}, 0444),
         "PCBOARD.SYS not found!", kNotFound},
        {"read-only USERS", "PCB",
         [&](const std::string& d) {
             // Two calls, because the mode holds for a whole call and only USERS is to be
             // read-only.
             Files({{"PCBOARD.SYS", pcb128}})(d);
             Files({{"USERS", users}}, 0444)(d);
         },
         "USERS not found!", kNotFound},
        {"a directory named DOOR.SYS", "GAP", Files({{"DOOR.SYS", "<dir>"}}), "DOOR.SYS not found!", kNotFound},
        // Opening: the file was found but will not open. TRIBBS.SYS and USERS
        // are tested under one name and opened under another.
        {"TRIBBS.SYS a directory beside tribbs.sys", "TRIBBS",
         Files({{"tribbs.sys", good}, {"TRIBBS.SYS", "<dir>"}}), "TRIBBS.SYS!", kOpening},
        {"users a directory beside USERS", "PCB",
         Files({{"PCBOARD.SYS", pcb128}, {"USERS", users}, {"users", "<dir>"}}), "USERS!", kOpening},
        {"DOOR.SYS held", "GAP", Files({{"DOOR.SYS", good}}), "DOOR.SYS!", kOpening, "/DOOR.SYS"},
        {"DORINFO1.DEF held", "RBBS", Files({{"DORINFO1.DEF", good}}), "DORINFO1.DEF!", kOpening, "/DORINFO1.DEF"},
        {"CALLINFO.BBS held", "WC", Files({{"CALLINFO.BBS", good}}), "CALLINFO.BBS!", kOpening, "/CALLINFO.BBS"},
        {"SFDOORS.DAT held", "SF", Files({{"SFDOORS.DAT", good}}), "SFDOORS.DAT!", kOpening, "/SFDOORS.DAT"},
        {"CHAIN.TXT held", "WWIV", Files({{"CHAIN.TXT", good}}), "CHAIN.TXT!", kOpening, "/CHAIN.TXT"},
        {"PCBOARD.SYS held", "PCB", Files({{"PCBOARD.SYS", pcb128}, {"USERS", users}}), "PCBOARD.SYS!", kOpening,
         "/PCBOARD.SYS"},
        // Reading.
        {"N/A in DOOR.SYS", "GAP", Files({{"DOOR.SYS", badDoor}}), "DOOR.SYS", kDoorReading},
        {"N/A in DORINFO1.DEF", "RBBS", Files({{"DORINFO1.DEF", bad}}), "DORINFO1.DEF", kReading},
        {"N/A in CALLINFO.BBS", "WC", Files({{"CALLINFO.BBS", bad}}), "CALLINFO.BBS!", kReading},
        {"N/A in SFDOORS.DAT", "SF", Files({{"SFDOORS.DAT", bad}}), "SFDOORS.DAT!", kReading},
        {"N/A in CHAIN.TXT", "WWIV", Files({{"CHAIN.TXT", bad}}), "CHAIN.TXT!", kReading},
        {"N/A in TRIBBS.SYS", "TRIBBS", Files({{"TRIBBS.SYS", bad}}), "TRIBBS.SYS!", kReading},
        {"no DOOR32.SYS", "DOOR32", Files({}), "DOOR32.SYS not found!", kNotFound},
        {"read-only DOOR32.SYS", "DOOR32", Files({{"DOOR32.SYS", good}}, 0444), "DOOR32.SYS not found!", kNotFound},
        {"DOOR32.SYS held", "DOOR32", Files({{"DOOR32.SYS", good}}), "DOOR32.SYS!", kOpening, "/DOOR32.SYS"},
        {"N/A in DOOR32.SYS", "DOOR32", Files({{"DOOR32.SYS", bad}}), "DOOR32.SYS!", kReading},
        {"no BBSDEV.DRP", "BBSDEV", Files({}), "BBSDEV.DRP not found!", kNotFound},
        {"read-only BBSDEV.DRP", "BBSDEV", Files({{"BBSDEV.DRP", good}}, 0444), "BBSDEV.DRP not found!", kNotFound},
        {"BBSDEV.DRP held", "BBSDEV", Files({{"BBSDEV.DRP", good}}), "BBSDEV.DRP!", kOpening, "/BBSDEV.DRP"},
        {"N/A in BBSDEV.DRP", "BBSDEV", Files({{"BBSDEV.DRP", bad}}), "BBSDEV.DRP!", kReading},
        {"a BBSDEV.DRP of one line", "BBSDEV", Files({{"BBSDEV.DRP", "1.0\r\n"}}), "BBSDEV.DRP!", kReading},
        {"a PCBOARD.SYS of 127 bytes", "PCB", Files({{"PCBOARD.SYS", pcb127}, {"USERS", users}}),
         "PCBOARD.SYS!", kReading},
        {"an empty PCBOARD.SYS", "PCB", Files({{"PCBOARD.SYS", ""}, {"USERS", users}}), "PCBOARD.SYS!", kReading},
        {"record 9 of a one-record USERS", "PCB", Files({{"PCBOARD.SYS", pcbRecord9}, {"USERS", users}}),
         "USERS!", kReading},
        {"record 0", "PCB", Files({{"PCBOARD.SYS", pcbRecord0}, {"USERS", users}}), "USERS!", kReading},
        {"record -1", "PCB", Files({{"PCBOARD.SYS", pcbRecordM1}, {"USERS", users}}), "USERS!", kReading},
        {"record -32768", "PCB", Files({{"PCBOARD.SYS", pcbRecordMin}, {"USERS", users}}), "USERS!", kReading},
        {"a USERS record cut short", "PCB", Files({{"PCBOARD.SYS", pcb128}, {"USERS", users.substr(0, 399)}}),
         "USERS!", kReading},
    };
    for (const FailureCase& c : cases) {
        // Arms the fault for this case, or disarms it when faultName is null. It is shared by the
        // whole process, so it has to be set before Start and cleared after it.
        openFaultName = c.faultName;
        openFaultSkip = 1;  // FileExists finds it; the next open fails
        int code = Start(c.keyword, c.make);
        // A fault that strikes clears the name itself. A name still set means the reader never
        // made the open the case is about, and the expected message would then prove nothing.
        EXPECT_EQ(openFaultName, nullptr) << c.what << ": the held file was never opened";
        // Cleared in any case, so that a fault that did not strike cannot hit an open in a later
        // case.
        openFaultName = nullptr;
        EXPECT_EQ(code, 0) << c.what;
        // The message on row 1 with the directory upper-cased, nothing else on
        // the screen, the port never opened.
        EXPECT_EQ(ScreenRowTrimmed(1), c.prefix + Upper(dos_) + c.suffix) << c.what;
        // Blank rows below show that start-up stopped at the first failure and no second message
        // followed.
        for (int row = 2; row <= 25; ++row) EXPECT_EQ(ScreenRowTrimmed(row), "") << c.what << ", row " << row;
        EXPECT_FALSE(comState.portOpen) << c.what;
    }
}

// BBSDEV.DRP where BBSDEV_DRP names it: its own directory and name in the
// messages, whatever the configuration's drop-file directory holds.
TEST_F(FailureTest, BbsdevDrpNamedInTheEnvironmentIsTheOneReadAndNamed) {
    std::string bbsdev = ReadFile(QMG_SOURCE_DIR "/examples/dropfiles/bbsdev/BBSDEV.DRP");
    struct {
        const char* what;
        std::string bytes;  // "" for none
        std::string prefix, suffix;  // "" when the read succeeds
        const char* faultName = nullptr;
    } cases[] = {
        {"read from where the variable says", bbsdev, "", ""},
        {"missing there", "", kNotFound, "NODE1.DRP not found!"},
        {"held there", bbsdev, kOpening, "NODE1.DRP!", "/node1.drp"},
        {"version 2.0 there", "2.0" + bbsdev.substr(3), kReading, "NODE1.DRP!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // This directory is made before the one Start makes, so dos_ ends up naming the
        // configuration's directory. The path is kept here for the expected message.
        std::string elsewhere = NewDir();
        // With no bytes the file is not created at all; an empty file would be a different
        // failure.
        if (!c.bytes.empty()) WriteFile(elsewhere + "/node1.drp", c.bytes);
        setenv("BBSDEV_DRP", (elsewhere + "/node1.drp").c_str(), 1);
        // A DOOR_COM1 left in the environment would take the place of the line the drop file
        // names.
        unsetenv("DOOR_COM1");
        // A handle taken from a drop file outlives the read, so it is dropped before the case and
        // again after it; otherwise one case's caller would show up in the next.
        LineForgetHandles();
        openFaultName = c.faultName;
        // As above, the first open, made by FileExists, goes through and the second fails.
        openFaultSkip = 1;
        // The configuration's directory holds a BBSDEV.DRP of its own that says local.
        int code = Start("BBSDEV", Files({{"BBSDEV.DRP", "1.0\r\nlocal\r\n" + bbsdev.substr(12)}}));
        // All shared settings are put back before the checks, so the continue below cannot skip
        // the clean-up.
        openFaultName = nullptr;
        unsetenv("BBSDEV_DRP");
        LineForgetHandles();
        HostForgetCallerLines();
        // An empty prefix marks the case whose read succeeds: start-up returns and there is no
        // message to compare.
        if (c.prefix.empty()) {
            EXPECT_EQ(code, -1) << ScreenRowTrimmed(1);
            EXPECT_EQ(DoorSession.comPort, 1);  // stdio, not the other file's local
            EXPECT_EQ(DoorSession.baudRate, 38400);
            continue;
        }
        EXPECT_EQ(code, 0);
        // The variable holds a host path, so the message is expected to show that path in capitals
        // and not dos_. A message naming the configuration's directory would mean the wrong file
        // was tried.
        EXPECT_EQ(ScreenRowTrimmed(1), c.prefix + Upper(elsewhere + "/") + c.suffix);
    }
}

// ---- What start-up does after a successful read -----------------------------------------------
// A local DOOR.SYS, so that no port is opened.
const std::string kLocalDoorSys = "COM0:\r\n0\r\n8\r\n1\r\n0\r\nY\r\nN\r\nY\r\nY\r\nLINUS TORVALDS\r\n";

// The cases stand on both edges of the accepted IRQ range: 0 and 15 pass, -1 and 16 are refused.
// The hexadecimal rate $4B00 is 4 * 4096 + 11 * 256 = 19200, so it must print the same line as the
// decimal one.
TEST_F(FailureTest, AfterTheReadLockedRateThenIrq) {
    struct {
        const char* what;
        std::string dropFile;     // DOOR.SYS content, "" for none
        std::string locked;
        std::string arg2;
        int exitCode;             // -1: start-up returned
        // Left empty where start-up returns, as its messages are gone from the screen by then.
        std::vector<std::string> rows;  // rows 1.. before the screen is cleared
        int customIrq;
    } cases[] = {
        {"locked rate, then the IRQ message", kLocalDoorSys, "19200", "16", 0,
         {"\xFE Serial port locked at: 19200", "\xFE ERROR: Invalid Nonstandard IRQ!"}, 0},
        {"locked rate in hexadecimal", kLocalDoorSys, "$4B00", "-1", 0,
         {"\xFE Serial port locked at: 19200", "\xFE ERROR: Invalid Nonstandard IRQ!"}, 0},
        {"no lock: the IRQ message alone", kLocalDoorSys, "0", "16", 0, {"\xFE ERROR: Invalid Nonstandard IRQ!"}, 0},
        {"a missing drop file comes before lock and IRQ", "", "19200", "16", 0, {"<not found>"}, 0},
        {"IRQ 15 is accepted", kLocalDoorSys, "19200", "15", -1, {}, 15},
        {"IRQ 0 is accepted", kLocalDoorSys, "0", "0", -1, {}, 0},
        {"a letter counts as 0", kLocalDoorSys, "0", "x", -1, {}, 0},
    };
    for (const auto& c : cases) {
        // Empty content stands for no DOOR.SYS at all.
        auto make = c.dropFile.empty() ? Files({}) : Files({{"DOOR.SYS", c.dropFile}});
        int code = Start("GAP", make, c.locked, c.arg2);
        EXPECT_EQ(code, c.exitCode) << c.what;
        if (code == -1) {
            // Start-up went through: the caller's data and the IRQ are in place.
            EXPECT_EQ(ToStd(DoorSession.userName), "LINUS TORVALDS") << c.what;
            EXPECT_EQ(ToStd(DoorSession.firstName), "LINUS") << c.what;
            EXPECT_EQ(DoorSession.customIrq, c.customIrq) << c.what;
            // stol reads decimal only and would throw on "$4B00". That case ends with exit code 0
            // and never gets here; a new case that returns needs its rate in decimal.
            EXPECT_EQ(DoorSession.lockedBaud, std::stol(c.locked)) << c.what;
            continue;
        }
        for (size_t i = 0; i < c.rows.size(); ++i) {
            // The placeholder is resolved here because the directory's name exists only once Start
            // has run.
            std::string want = c.rows[i] == "<not found>" ? kNotFound + Upper(dos_) + "DOOR.SYS not found!" : c.rows[i];
            EXPECT_EQ(ScreenRowTrimmed(static_cast<int>(i) + 1), want) << c.what;
        }
        // The row after the last expected one must be blank. For the missing drop file this shows
        // that neither the locked rate nor the IRQ message came after the first failure.
        EXPECT_EQ(ScreenRowTrimmed(static_cast<int>(c.rows.size()) + 1), "") << c.what;
    }
}

// ---- The example configurations a sysop tries first --------------------------------------------
TEST_F(DropTest, ExampleConfigurationsReadTheirDropFiles) {
    // The PCBoard files are generated, not just read, so the script has to run before the "pcb"
    // case; without python3 the test stops here.
    ASSERT_EQ(std::system("python3 " QMG_SOURCE_DIR "/tools/make_pcboard_fixtures.py"), 0);
    char old[4096];
    // The working directory belongs to the whole process, so it is remembered here and put back at
    // the end.
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    ASSERT_EQ(chdir(QMG_SOURCE_DIR), 0);  // line 2 of each is relative to the top directory
    // User names are compared as code page 437 bytes: in the last case \x90 is É and \x83 is â. A
    // port of 0 with rate 0 is a local caller.
    struct {
        const char* type;
        const char* userName;
        int comPort;
        long baudRate;
        const char* screen;  // row 1 after the read
    } cases[] = {
        {"gap", "GRACE HOPPER", 2, 38400, "\xFE Serial port locked at: 38400"},
        {"rbbs", "ALAN TURING", 1, 19200, ""},
        {"wc", "KATHERINE JOHNSON", 2, 9600, ""},
        {"sf", "MARGARET HAMILTON", 1, 14400, ""},
        {"wwiv", "Joan Clarke", 2, 2400, ""},
        {"tribbs", "Dennis Ritchie", 1, 28800, ""},
        {"pcb", "BARBARA LISKOV", 1, 9600, ""},
        {"door32", "Grace Hopper", 1, 38400, ""},
        {"door32-nohandle", "Ada Lovelace", 1, 38400, ""},
        {"door32-stdio", "Linus Torvalds", 0, 0, ""},
        {"door32-lf", "Barbara Liskov", 1, 115200, ""},
        {"bbsdev", "\x90milie du Ch\x83telet", 1, 38400, ""},
    };
    for (const auto& c : cases) {
        DoorReset();
        SetCommandLine(std::string("examples/dropfiles/") + c.type + "/door.cfg");
        // Only the configuration and its drop file are read, not the whole start-up, so the
        // locked-rate message of the "gap" case is still on row 1 to be checked. On failure row 1
        // holds the reader's message, which is printed.
        EXPECT_EQ(ExitCodeOf(ReadDoorConfig), -1) << c.type << ": " << ScreenRowTrimmed(1);
        EXPECT_EQ(ToStd(DoorSession.userName), c.userName) << c.type;
        EXPECT_EQ(DoorSession.comPort, c.comPort) << c.type;
        EXPECT_EQ(DoorSession.baudRate, c.baudRate) << c.type;
        EXPECT_EQ(ScreenRowTrimmed(1), c.screen) << c.type;
    }
    // The checks in the loop do not end the test when they fail, so this is reached and later
    // tests find their relative paths unchanged.
    ASSERT_EQ(chdir(old), 0);
}

}  // namespace
