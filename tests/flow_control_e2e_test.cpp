// The real door with a caller on a socket line who sends flow-control bytes:
// whatever XON/XOFF burst comes before an answer, the answer is taken.
#include <gtest/gtest.h>

#include <string>

#include "support/fault_caller.h"
#include "support/pty_door.h"

namespace {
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
        caller.CloseDoorEnd();
        caller.Also(&door);
        ASSERT_TRUE(caller.WaitForText("Download the demo (Y/n):")) << caller.Screen().Dump();
        caller.Send(burst);  // one write: the door reads it in one piece
        ASSERT_TRUE(caller.WaitForText("Pick a protocol:", 5000)) << caller.Screen().Dump();
        caller.Send("q");  // a protocol the driver does not have: the door ends
        EXPECT_EQ(door.WaitForExit(), 0) << caller.Screen().Dump();
    }
}
}  // namespace
