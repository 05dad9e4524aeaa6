// A port locked at a rate (configuration line 5) is programmed at that rate
// whatever the caller's, while the driver is still told the caller's rate.
// The real binary drives a pty slave as its serial device; the pty's speed
// is what the UART's divisor became.
#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "support/pty_door.h"

namespace {
namespace fs = std::filesystem;
const fs::path kExamples = QMG_SOURCE_DIR "/examples";

std::string ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

struct Case {
    const char* name;
    const char* line5;   // configuration line 5
    speed_t lineSpeed;   // the device's speed during the call
};

class LockedRateTest : public ::testing::TestWithParam<Case> {};

TEST_P(LockedRateTest, TheLineRunsAtTheLockedRateAndTheDriverHearsTheCallersRate) {
    const Case& c = GetParam();
    char tmpl[] = "/tmp/qmg-locked-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    fs::path dir = tmpl;
    // The example node with line 5 changed; TRIBBS.SYS says COM2 at 38400.
    for (const char* f : {"TRIBBS.SYS", "TTPROT.EXE"})
        fs::copy_file(kExamples / f, dir / f);
    std::string cfg = ReadAll(kExamples / "door.cfg");
    size_t at = 0;
    for (int line = 1; line < 5; ++line) at = cfg.find("\r\n", at) + 2;
    cfg.replace(at, cfg.find("\r\n", at) - at, c.line5);
    std::ofstream(dir / "door.cfg", std::ios::binary) << cfg;

    int master = -1, slave = -1;
    char name[256];
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    PtyDoorOptions o;
    o.args = {"door.cfg"};
    o.cwd = dir.string();
    o.env = {{"DOOR_COM2", name}, {"TTPROT_NOWAIT", "1"}, {"TTPROT_LOG", (dir / "tail").string()}};
    PtyDoor door(o);

    std::string caller;
    auto readUntil = [&](const std::string& text) {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        fcntl(master, F_SETFL, O_NONBLOCK);
        while (caller.find(text) == std::string::npos && std::chrono::steady_clock::now() < end) {
            door.Pump(5);
            char buf[4096];
            ssize_t n = read(master, buf, sizeof buf);
            if (n > 0) caller.append(buf, static_cast<size_t>(n));
        }
        return caller.find(text) != std::string::npos;
    };
    ASSERT_TRUE(readUntil("(Y/n): ")) << caller;
    termios t;
    ASSERT_EQ(tcgetattr(master, &t), 0);
    EXPECT_EQ(cfgetospeed(&t), c.lineSpeed);
    EXPECT_EQ(cfgetispeed(&t), c.lineSpeed);
    (void)!write(master, "yz", 2);
    auto code = door.WaitForExit();
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 0);
    EXPECT_EQ(ReadAll(dir / "tail"), "2 38400 abc ZU C:\\FILES\\DEMO.ZIP\n");
    close(master);
    close(slave);
    fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Rates, LockedRateTest,
                         ::testing::Values(Case{"NotLocked", "0", B38400},
                                           Case{"LockedAt19200", "19200", B19200},
                                           Case{"LockedAt115200InHex", "$1C200", B115200}),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });
}  // namespace
