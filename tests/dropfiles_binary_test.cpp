// The drop-file readers' failures as the sysop meets them: the real door in
// a pseudo-terminal, its configuration naming a drop-file directory in lower
// case, and after it has ended the message (directory upper-cased) on the
// sysop's terminal, the two bells, exit code 0.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/pty_door.h"

namespace {

// Code page 437 text as the terminal shows it: only "■" (254) occurs here.
std::string Utf8(const std::string& cp437) {
    std::string out;
    for (char c : cp437) {
        // Plain char may be signed, and then the byte 0xFE reads as -2 and never equals 254, so
        // the comparison is made on the unsigned value.
        if (static_cast<unsigned char>(c) == 0xFE)
            out += "\u25A0";
        else
            out += c;
    }
    return out;
}

// Only ASCII a to z change, by subtracting 32 ('c' 99 becomes 'C' 67). Digits, backslashes and
// code page 437 bytes such as 0xFE pass through untouched.
std::string Upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return s;
}

// The temporary stream is closed at the end of its statement, so the bytes are on disk before the
// mode changes. That order lets a 0444 file be filled first, and chmod sets the exact mode
// whatever the umask is.
void WriteFile(const std::string& path, const std::string& bytes, mode_t mode = 0644) {
    std::ofstream(path, std::ios::binary) << bytes;
    chmod(path.c_str(), mode);
}

// Low byte first, as the binary drop files store it: 1 becomes 01 00. The list constructor keeps
// zero bytes, so Int16(0) is a string of length 2, not an empty one.
std::string Int16(int v) { return {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)}; }

class DropBinaryTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A writable array, because mkdtemp puts the chosen name over the six X's in place.
        char name[] = "/tmp/qmgbin-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        root_ = name;
    }
    void TearDown() override { std::system(("rm -rf " + root_).c_str()); }

    // A new node directory "Node<n>" on disk; dos_ names it in lower case.
    std::string NewNode() {
        // count_ numbers both this directory and the configuration RunDoor writes, and RunDoor
        // takes the directory from dos_, so NewNode has to be called before each RunDoor. For
        // root_ "/tmp/qmgbin-Ab12Cd" the first call returns "/tmp/qmgbin-Ab12Cd/Node1" and leaves
        // dos_ as "c:\tmp\qmgbin-ab12cd\node1".
        std::string host = root_ + "/Node" + std::to_string(++count_);
        mkdir(host.c_str(), 0755);
        dos_ = "c:";
        for (char c : host) dos_ += c == '/' ? '\\' : static_cast<char>(std::tolower(c));
        return host;
    }

    // Runs the door on a configuration of the given type and node directory.
    std::optional<int> RunDoor(const std::string& keyword, const std::string& locked, const std::string& arg2,
                               PtyDoor*& out) {
        std::string cfg = root_ + "/door" + std::to_string(count_) + ".cfg";
        WriteFile(cfg, keyword + "\r\n" + dos_ + "\r\n\r\n\r\n" + locked + "\r\n");
        PtyDoorOptions o;
        o.args = {cfg};
        if (!arg2.empty()) o.args.push_back(arg2);
        o.cwd = root_;
        // The fixture owns the door. The pointer given through out is good until the next RunDoor
        // replaces it or the fixture is destroyed.
        door_ = std::make_unique<PtyDoor>(o);
        out = door_.get();
        return door_->WaitForExit();
    }

    std::string root_, dos_;
    int count_ = 0;
    std::unique_ptr<PtyDoor> door_;
};

// The blank after \xFE also ends the hex escape; a letter such as E straight after it would be
// read as another hex digit.
const std::string kNotFound = "\xFE ERROR: ";
const std::string kOpening = "\xFE ERROR opening file:  ";
const std::string kReading = "\xFE ERROR reading from file: ";

TEST_F(DropBinaryTest, EachFailureMessageOnTheSysopsTerminal) {
    std::string bad;
    // Text where a reader wants a number, which is what brings on the read errors below.
    for (int i = 0; i < 15; ++i) bad += "N/A\r\n";
    std::string pcb(128, ' ');
    // Bytes 23 and 24 carry the number of the caller's USERS record, counted from 1. Two bytes
    // replace two, so the length stays 128.
    pcb.replace(23, 2, Int16(1));
    const std::string users(400, ' ');
    std::string pcbRecord0 = pcb;
    pcbRecord0.replace(23, 2, Int16(0));

    using Make = std::function<void(const std::string&)>;
    struct Case {
        const char* keyword;
        Make make;
        std::string message;  // after BEL BEL; "DIR" stands for the upper-cased directory
    } cases[] = {
        {"GAP", [](const std::string&) {}, kNotFound + "DIR\\DOOR.SYS not found!"},
        {"RBBS", [](const std::string&) {}, kNotFound + "DIR\\DORINFO1.DEF not found!"},
        {"WC", [](const std::string&) {}, kNotFound + "DIR\\CALLINFO.BBS not found!"},
        {"SF", [](const std::string&) {}, kNotFound + "DIR\\SFDOORS.DAT not found!"},
        {"WWIV", [](const std::string&) {}, kNotFound + "DIR\\CHAIN.TXT not found!"},
        {"TRIBBS", [](const std::string&) {}, kNotFound + "DIR\\TRIBBS.SYS not found!"},
        {"PCB", [&](const std::string& d) { WriteFile(d + "/USERS", users); }, kNotFound + "DIR\\PCBOARD.SYS not found!"},
        {"PCB", [&](const std::string& d) { WriteFile(d + "/PCBOARD.SYS", pcb); }, kNotFound + "DIR\\USERS not found!"},
        // Read-only is not found, for root too.
        {"GAP", [](const std::string& d) { WriteFile(d + "/DOOR.SYS", "COM0:\r\n", 0444); },
         kNotFound + "DIR\\DOOR.SYS not found!"},
        {"PCB", [&](const std::string& d) {
             // PCBOARD.SYS stays writable, so USERS is the only file that can be reported.
             WriteFile(d + "/PCBOARD.SYS", pcb);
             WriteFile(d + "/USERS", users, 0444);
         }, kNotFound + "DIR\\USERS not found!"},
        // Found under the name tested, not openable under the name opened.
        {"TRIBBS", [](const std::string& d) {
             WriteFile(d + "/tribbs.sys", "1\r\n");
             // A directory cannot be opened for writing even by root, so this fails where a
             // permission bit would not.
             mkdir((d + "/TRIBBS.SYS").c_str(), 0755);
         }, kOpening + "DIR\\TRIBBS.SYS!"},
        {"PCB", [&](const std::string& d) {
             WriteFile(d + "/PCBOARD.SYS", pcb);
             WriteFile(d + "/USERS", users);
             mkdir((d + "/users").c_str(), 0755);
         }, kOpening + "DIR\\USERS!"},
        // Reading.
        {"GAP", [&](const std::string& d) { WriteFile(d + "/DOOR.SYS", "COM1:\r\n" + bad); },
         "\xFE ERROR: Could not read from file: DIR\\DOOR.SYS"},
        {"RBBS", [&](const std::string& d) { WriteFile(d + "/DORINFO1.DEF", bad); }, kReading + "DIR\\DORINFO1.DEF"},
        {"WC", [&](const std::string& d) { WriteFile(d + "/CALLINFO.BBS", bad); }, kReading + "DIR\\CALLINFO.BBS!"},
        {"SF", [&](const std::string& d) { WriteFile(d + "/SFDOORS.DAT", bad); }, kReading + "DIR\\SFDOORS.DAT!"},
        {"WWIV", [&](const std::string& d) { WriteFile(d + "/CHAIN.TXT", bad); }, kReading + "DIR\\CHAIN.TXT!"},
        {"TRIBBS", [&](const std::string& d) { WriteFile(d + "/TRIBBS.SYS", bad); }, kReading + "DIR\\TRIBBS.SYS!"},
        {"PCB", [&](const std::string& d) {
             // One byte short of the full 128.
             WriteFile(d + "/PCBOARD.SYS", pcb.substr(0, 127));
             WriteFile(d + "/USERS", users);
         }, kReading + "DIR\\PCBOARD.SYS!"},
        {"PCB", [&](const std::string& d) {
             WriteFile(d + "/PCBOARD.SYS", pcbRecord0);
             WriteFile(d + "/USERS", users);
         }, kReading + "DIR\\USERS!"},
    };
    for (const Case& c : cases) {
        // NewNode sets dos_, which the message below and RunDoor both use, so the directory is
        // made and filled first.
        c.make(NewNode());
        std::string message = c.message;
        // The directory's name is known only now, so the placeholder is filled in per case. The
        // configuration gave it in lower case; finding it in capitals shows the door changed it.
        message.replace(message.find("DIR"), 3, Upper(dos_));
        PtyDoor* door = nullptr;
        std::optional<int> code = RunDoor(c.keyword, "0", "", door);
        ASSERT_TRUE(door->Started());
        EXPECT_EQ(code, 0) << message;
        // The door's own screen ends at row 1 with the message alone.
        EXPECT_EQ(door->Screen().RowText(1), Utf8(message)) << door->Screen().Dump();
        EXPECT_EQ(door->Screen().Bells(), 2) << message;
    }
}

TEST_F(DropBinaryTest, LockedRateThenIrqMessageAfterTheRead) {
    // COM0 makes this a local caller and the file is complete, so the read succeeds and start-up
    // goes on to the checks after it.
    WriteFile(NewNode() + "/DOOR.SYS", "COM0:\r\n0\r\n8\r\n1\r\n0\r\nY\r\nN\r\nY\r\nY\r\nLINUS TORVALDS\r\n");
    PtyDoor* door = nullptr;
    // 19200 is the locked rate from the configuration; 16 is the IRQ from the command line, one
    // above the highest accepted.
    std::optional<int> code = RunDoor("GAP", "19200", "16", door);
    EXPECT_EQ(code, 0);
    int lockedRow = 0, irqRow = 0;
    VtermScreen& screen = door->Screen();
    EXPECT_TRUE(screen.Find(Utf8("\xFE Serial port locked at: 19200"), nullptr, &lockedRow)) << screen.Dump();
    EXPECT_TRUE(screen.Find(Utf8("\xFE ERROR: Invalid Nonstandard IRQ!"), nullptr, &irqRow)) << screen.Dump();
    // Adjoining rows prove the order: the locked rate is announced first and the IRQ refused
    // directly after it.
    EXPECT_EQ(irqRow, lockedRow + 1) << screen.Dump();
}

}  // namespace
