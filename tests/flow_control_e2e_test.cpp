// The real door with a caller on a socket line who sends flow-control bytes:
// whatever XON/XOFF burst comes before an answer, the answer is taken; an
// XOFF from a caller who then stays silent holds the door no longer than
// the inactivity limit, and the watchdog then ends the call.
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
    caller.CloseDoorEnd();
    caller.Also(&door);
    ASSERT_TRUE(caller.WaitForText("Download the demo (Y/n):")) << caller.Screen().Dump();
    caller.Send("y\x13");  // the answer, then XOFF, and nothing more
    ASSERT_TRUE(caller.WaitForText("Pick a protocol:", 30000)) << caller.Screen().Dump();
    EXPECT_TRUE(caller.WaitForText("Keyboard input time has expired!", 30000)) << caller.Screen().Dump();
    EXPECT_EQ(door.WaitForExit(30000), 0) << caller.Screen().Dump();
}
}  // namespace
