// The real door on a clock the test holds (support/held_clock.h): a caller
// on a socket, the sysop's terminal a pty, local time in Berlin. Summer time
// ending (2026-10-25 03:00 back to 02:00) and beginning (2026-03-29 02:00 on
// to 03:00), and the system clock set back or on, change neither the
// caller's minutes nor the pause after a watchdog's message.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "support/fault_caller.h"
#include "support/held_clock.h"
#include "support/pty_door.h"

namespace {
constexpr int64_t kSecond = 1000000000;
constexpr int64_t kMilli = 1000000;
constexpr int64_t kSummerTimeEnds = 1792890000;    // 2026-10-25 01:00 UTC
constexpr int64_t kSummerTimeBegins = 1774746000;  // 2026-03-29 01:00 UTC
constexpr int64_t kOrdinaryDay = 1781258400;       // 2026-06-12 12:00 CEST

struct ClockChange {
    const char* name;
    int64_t startNanos;  // the wall clock when the door starts
    int64_t step;        // the system clock set on (or back) while the door waits; 0: not set
};

void PrintTo(const ClockChange& c, std::ostream* os) { *os << c.name; }

// Half a second before a change of summer time, so that whatever the door
// waits for spans it.
const ClockChange kChanges[] = {
    {"SummerTimeEnds", kSummerTimeEnds * kSecond - 500 * kMilli, 0},
    {"SummerTimeBegins", kSummerTimeBegins * kSecond - 500 * kMilli, 0},
    {"ClockSteppedBackAnHour", kOrdinaryDay * kSecond, -3600 * kSecond},
    {"ClockSteppedOnTwoHours", kOrdinaryDay * kSecond, 7200 * kSecond},
};

// One call with the minutes the drop file allows, on a held clock.
struct Call {
    Call(const ClockChange& change, int minutesAllowed) : clock(change.startNanos) {
        std::string tribbs = node.Read("TRIBBS.SYS");
        size_t at = tribbs.find("\r\n60\r\n");
        tribbs.replace(at, 6, "\r\n" + std::to_string(minutesAllowed) + "\r\n");
        node.Write("TRIBBS.SYS", tribbs);
        PtyDoorOptions o = DoorWithCaller(node, caller);
        for (auto& kv : clock.Env()) o.env.push_back(kv);
        o.env.push_back({"TZ", "Europe/Berlin"});
        door = std::make_unique<PtyDoor>(o);
        caller.CloseDoorEnd();
        caller.Also(door.get());
    }
    std::string Dump() { return "caller:\n" + caller.Screen().Dump() + "sysop:\n" + door->Screen().Dump(); }

    NodeDir node;
    SocketCaller caller;
    HeldClock clock;
    std::unique_ptr<PtyDoor> door;
};

class ClockChangeTest : public ::testing::TestWithParam<ClockChange> {};

// The door waits at its question while three seconds pass and the clock
// changes, then goes on: the caller's time is neither used up nor counted
// again, so the protocol menu comes and the status line still gives 0
// minutes on, 60 left.
TEST_P(ClockChangeTest, TheCallGoesOnWithItsMinutesUnchanged) {
    const ClockChange& change = GetParam();
    Call call(change, 60);
    ASSERT_TRUE(call.caller.WaitForText("Download the demo (Y/n):")) << call.Dump();
    call.clock.Advance(3 * kSecond);
    call.clock.StepWall(change.step);
    call.caller.Send("y");
    ASSERT_TRUE(call.caller.WaitForText("Pick a protocol:")) << call.Dump();
    call.door->WaitQuiet();
    EXPECT_EQ(call.caller.Received().find("expired"), std::string::npos) << call.Dump();
    const VtermScreen& sysop = call.door->Screen();
    EXPECT_NE(sysop.RowText(24).find("Time On  :   0"), std::string::npos) << sysop.Dump();
    EXPECT_NE(sysop.RowText(25).find("Time Left : 60"), std::string::npos) << sysop.Dump();
}

// No time at all: the door says so at its first wait and pauses one second
// on its clock before it ends, whatever the wall clock does meanwhile. A
// millisecond short of the second it still waits, looking at its clock at
// every turn; at the second it ends.
TEST_P(ClockChangeTest, ThePauseAfterTheTimeLimitLastsOneSecond) {
    const ClockChange& change = GetParam();
    Call call(change, 0);
    ASSERT_TRUE(call.caller.WaitForText("Sorry, your time has expired!")) << call.Dump();
    // Turns of a wait, or the end: the message goes out as the pause begins,
    // so a few turns on the standing clock put the pause's start behind us.
    auto turns = [&](int n) {
        int64_t reads = call.clock.MainThreadReads();
        call.caller.WaitFor([&] { return call.clock.MainThreadReads() >= reads + n || !call.door->Running(); });
    };
    turns(10);
    call.clock.Advance(999 * kMilli);
    call.clock.StepWall(change.step);
    turns(10);
    ASSERT_TRUE(call.door->Running()) << "ended before its clock said one second\n" << call.Dump();
    call.clock.Advance(1 * kMilli);
    std::optional<int> code = call.door->WaitForExit();
    ASSERT_TRUE(code.has_value()) << "still pausing when its clock said one second\n" << call.Dump();
    EXPECT_EQ(*code, 0);
}

INSTANTIATE_TEST_SUITE_P(Berlin, ClockChangeTest, ::testing::ValuesIn(kChanges),
                         [](const auto& info) { return std::string(info.param.name); });
}  // namespace
