// Configuration and drop files that never end or never open, met by the real
// door in a pseudo-terminal: a file linked to /dev/zero reads for ever until
// an end signal or Ctrl-Break ends the door through its normal end; a FIFO
// fails at once as a file that cannot be opened.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "support/pty_door.h"

namespace {

const std::string kBlock = "\u25A0";

// The program has its handlers for Ctrl-Break, hang-up and termination in
// place (the signals it catches, from /proc).
bool CatchesEndSignals(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("SigCgt:", 0) != 0) continue;
        unsigned long long caught = std::stoull(line.substr(7), nullptr, 16);
        unsigned long long want = 0;
        for (int sig : {SIGINT, SIGHUP, SIGTERM}) want |= 1ull << (sig - 1);
        return (caught & want) == want;
    }
    return false;
}

class EndlessFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        char name[] = "/tmp/qmg-endless-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        root_ = name;
    }
    void TearDown() override { std::system(("rm -rf " + root_).c_str()); }

    // The DOS form of the scratch directory, as the messages show it.
    std::string DosRoot() const {
        std::string dos = "C:";
        for (char c : root_) dos += c == '/' ? '\\' : static_cast<char>(std::toupper(c));
        return dos;
    }
    void WriteConfig(const std::string& keyword) const {
        std::ofstream(root_ + "/door.cfg", std::ios::binary) << keyword << "\r\n" << DosRoot() << "\r\n\r\n\r\n0\r\n";
    }
    PtyDoorOptions Options(const std::string& config) const {
        PtyDoorOptions o;
        o.args = {config};
        o.cwd = root_;
        return o;
    }

    // The terminal as it was before the door: its normal end ran.
    static void ExpectRestored(PtyDoor& door) {
        EXPECT_FALSE(door.Screen().AltScreen()) << "still on the alternate screen";
        EXPECT_TRUE(door.Screen().CursorVisible()) << "cursor left hidden";
        EXPECT_EQ(door.Modes().c_lflag, door.StartModes().c_lflag) << "local modes not restored";
    }

    std::string root_;
};

TEST_F(EndlessFilesTest, AnEndSignalEndsAReadThatNeverEnds) {
    struct {
        const char* what;
        const char* linked;  // the file that is /dev/zero
        int sig;
        int code;
    } cases[] = {
        {"configuration file, SIGTERM", "door.cfg", SIGTERM, 0},
        {"configuration file, SIGHUP", "door.cfg", SIGHUP, 0},
        {"configuration file, Ctrl-Break (SIGINT)", "door.cfg", SIGINT, 255},
        {"DOOR.SYS, SIGTERM", "DOOR.SYS", SIGTERM, 0},
        {"DOOR.SYS, Ctrl-Break (SIGINT)", "DOOR.SYS", SIGINT, 255},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        unlink((root_ + "/door.cfg").c_str());
        unlink((root_ + "/DOOR.SYS").c_str());
        WriteConfig("GAP");
        std::string linked = root_ + "/" + c.linked;
        unlink(linked.c_str());
        ASSERT_EQ(symlink("/dev/zero", linked.c_str()), 0);
        PtyDoor door(Options(root_ + "/door.cfg"));
        // Once its handlers are in place the door does nothing but read the
        // endless file.
        ASSERT_TRUE(door.WaitFor([&] { return CatchesEndSignals(door.Pid()); })) << door.Screen().Dump();
        ASSERT_TRUE(door.Running());
        door.Signal(c.sig);
        std::optional<int> code = door.WaitForExit();
        ASSERT_TRUE(code.has_value()) << "the door went on reading";
        EXPECT_EQ(*code, c.code);
        if (c.sig == SIGINT) {
            EXPECT_TRUE(door.Screen().Contains("^C")) << door.Screen().Dump();
        }
        ExpectRestored(door);
    }
}

TEST_F(EndlessFilesTest, AFifoFailsAsAFileThatCannotBeOpened) {
    struct {
        const char* what;
        const char* fifo;
        std::string message;  // after the two bells
    } cases[] = {
        {"configuration file", "door.cfg", "ERROR: Unable to open file '" + root_ + "/door.cfg'!"},
        {"drop file", "DOOR.SYS", "ERROR: " + DosRoot() + "\\DOOR.SYS not found!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        unlink((root_ + "/door.cfg").c_str());
        unlink((root_ + "/DOOR.SYS").c_str());
        std::string fifo = root_ + "/" + c.fifo;
        ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
        if (std::string(c.fifo) != "door.cfg") WriteConfig("GAP");
        PtyDoor door(Options(root_ + "/door.cfg"));
        std::optional<int> code = door.WaitForExit();
        ASSERT_TRUE(code.has_value()) << "the door waits on the FIFO";
        EXPECT_EQ(*code, 0);
        EXPECT_TRUE(door.Screen().Contains(kBlock + " " + c.message)) << door.Screen().Dump();
        EXPECT_EQ(door.Screen().Bells(), 2);
        ExpectRestored(door);
    }
}

}  // namespace
