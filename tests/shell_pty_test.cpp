// The sysop's DOS shell through the real door in a pseudo-terminal: Alt+D
// hands the terminal to the command shell, a command typed there runs, and
// `exit` brings the door back with its screen and its directory.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "support/pty_door.h"

namespace {
std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}
}  // namespace

TEST(ShellPty, CommandRunsExitReturnsScreenAndDirectoryComeBack) {
    char logTemplate[] = "/tmp/qmg-shell-log-XXXXXX";
    int logFd = mkstemp(logTemplate);
    ASSERT_GE(logFd, 0);
    close(logFd);
    std::string log = logTemplate;
    std::remove(log.c_str());

    PtyDoorOptions o;
    o.args = {"door.cfg", "/L"};
    o.cwd = QMG_SOURCE_DIR "/examples";
    o.env = {{"COMSPEC", "/bin/sh"}, {"TTPROT_NOWAIT", "1"}, {"TTPROT_LOG", log}, {"PS1", "shell> "}};
    PtyDoor door(o);
    ASSERT_TRUE(door.Started());
    ASSERT_TRUE(door.WaitForText("enter your name")) << door.Screen().Dump();
    door.Send("Ada\r");
    ASSERT_TRUE(door.WaitForText("(Y/n): ")) << door.Screen().Dump();
    door.WaitQuiet();
    std::string before = door.Screen().Dump();

    door.Send(ptykeys::AltD);
    ASSERT_TRUE(door.WaitForText("shell> ")) << door.Screen().Dump();
    // The terminal the shell gets still says how to come back.
    EXPECT_TRUE(door.Screen().Contains("Type EXIT to return to the door.....")) << door.Screen().Dump();
    // The sysop wanders off to another directory and runs something.
    door.Send("cd / && echo ran-$((6*7))\r");
    ASSERT_TRUE(door.WaitForText("ran-42")) << door.Screen().Dump();
    door.Send("exit\r");

    // Back in the door: the question as it stood, the shell's message gone.
    ASSERT_TRUE(door.WaitForText("(Y/n): ")) << door.Screen().Dump();
    door.WaitQuiet();
    std::string after = door.Screen().Dump();
    // The picture as it was before Alt+D, cell for cell, the cursor too.
    EXPECT_EQ(after, before);
    EXPECT_EQ(after.find("dropped to DOS"), std::string::npos) << after;
    EXPECT_EQ(after.find("ran-42"), std::string::npos) << after;
    EXPECT_NE(after.find("Would you like to download"), std::string::npos) << after;

    // The door's directory is back: TTPROT.EXE is found there again.
    door.Send("y");
    ASSERT_TRUE(door.WaitForText("Select a protocol: ")) << door.Screen().Dump();
    door.Send("z");
    auto code = door.WaitForExit();
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 0);
    EXPECT_EQ(ReadFile(log), "0 0 abc ZU C:\\FILES\\DEMO.ZIP\n");
    std::remove(log.c_str());
}
