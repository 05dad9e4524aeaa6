// The real door with a caller on a socket line, under flow control both
// ways: whatever XON/XOFF burst comes before an answer, the answer is taken;
// an XOFF from a caller who then stays silent holds the door no longer than
// the inactivity limit, and the watchdog then ends the call; a paste far
// faster than the door takes bytes waits on the line, and none is lost.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/fault_caller.h"
#include "support/pty_door.h"

namespace {
// The door's line handed over, the caller's waits pumping the sysop's
// terminal too, and the door asking its question.
::testing::AssertionResult AtTheQuestion(SocketCaller& caller, PtyDoor& door) {
    caller.CloseDoorEnd();
    caller.Also(&door);
    if (caller.WaitForText("Download the demo (Y/n):")) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << caller.Screen().Dump();
}

TEST(FlowControlE2eTest, AnAnswerBehindABurstOfXonOrXoffIsTaken) {
    std::string pairs;
    for (int i = 0; i < 60; ++i) pairs += "\x13\x11";
    const std::pair<const char*, std::string> cases[] = {
        {"100 XON", std::string(100, '\x11') + "y"},
        {"100 XOFF", std::string(100, '\x13') + "y"},
        {"60 XOFF XON", pairs + "y"},
    };
    for (const auto& [what, burst] : cases) {
        SCOPED_TRACE(what);
        NodeDir node;
        SocketCaller caller;
        PtyDoor door(DoorWithCaller(node, caller));
        ASSERT_TRUE(AtTheQuestion(caller, door));
        caller.Send(burst);  // one write: the door reads it in one piece
        ASSERT_TRUE(caller.WaitForText("Pick a protocol:", 5000)) << caller.Screen().Dump();
        caller.Send("q");  // a protocol the driver does not have: the door ends
        EXPECT_EQ(door.WaitForExit(), 0) << caller.Screen().Dump();
    }
}

// On a clock sped up 100 times: three idle spans pass in under two seconds.
TEST(FlowControlE2eTest, ASilentCallersXoffIsReleasedAndTheWatchdogEndsTheCall) {
    std::string lib = FaketimeLibraryPath();
    if (lib.empty()) GTEST_SKIP() << "libfaketime (package libfaketime, tools/install-deps.sh) is missing";
    NodeDir node;
    SocketCaller caller;
    PtyDoorOptions o = DoorWithCaller(node, caller);
    o.env.push_back({"LD_PRELOAD", lib});
    o.env.push_back({"FAKETIME", "+0 x100"});
    PtyDoor door(o);
    ASSERT_TRUE(AtTheQuestion(caller, door));
    caller.Send("y\x13");  // the answer, then XOFF, and nothing more
    ASSERT_TRUE(caller.WaitForText("Pick a protocol:", 30000)) << caller.Screen().Dump();
    EXPECT_TRUE(caller.WaitForText("Keyboard input time has expired!", 30000)) << caller.Screen().Dump();
    EXPECT_EQ(door.WaitForExit(30000), 0) << caller.Screen().Dump();
}

// Each line of the paste is its own text, 50 bytes with its CR (the last
// ends in "." instead, so that its echo says the door has read every byte);
// the chat echoes it whole in the caller's half (and a scrolled half sends
// some again later, so the lines are looked for in order).
TEST(FlowControlE2eTest, EveryByteOfAPasteIntoTheChatIsEchoed) {
    for (size_t size : {size_t{3000}, size_t{32000}}) {
        SCOPED_TRACE(std::to_string(size) + " bytes");
        NodeDir node;
        SocketCaller caller;
        PtyDoor door(DoorWithCaller(node, caller));
        ASSERT_TRUE(AtTheQuestion(caller, door));
        door.Send(ptykeys::F10);
        ASSERT_TRUE(caller.WaitForText("[ Chat Mode ]")) << caller.Screen().Dump();
        std::vector<std::string> lines;
        std::string paste;
        while (paste.size() < size) {
            char head[16];
            std::snprintf(head, sizeof head, "line %05zu ", lines.size());
            std::string line = head;
            while (line.size() < 49) line += static_cast<char>('a' + (line.size() + lines.size()) % 26);
            lines.push_back(line);
            paste += line + "\r";
        }
        ASSERT_EQ(paste.size(), size);
        paste.back() = '.';
        lines.back() += '.';
        caller.Send(paste);
        size_t echoed = 0, at = 0;
        caller.WaitFor(
            [&] {
                for (; echoed < lines.size(); ++echoed) {
                    size_t found = caller.Received().find(lines[echoed], at);
                    if (found == std::string::npos) return false;
                    at = found + lines[echoed].size();
                }
                return true;
            },
            30000);
        EXPECT_EQ(echoed, lines.size()) << "the first line not echoed: " << (echoed < lines.size() ? lines[echoed] : "")
                                        << "\n" << caller.Screen().Dump();
        door.Send(ptykeys::Esc);  // the door's screen comes back, and its question
        ASSERT_TRUE(caller.WaitForText("Download the demo (Y/n):"))
            << caller.Screen().Dump() << "sysop:\n" << door.Screen().Dump();
        caller.Send("n");
        EXPECT_EQ(door.WaitForExit(), 0) << caller.Screen().Dump();
    }
}
}  // namespace
