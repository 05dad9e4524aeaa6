// The real door on the host's own clock, moved under it by libfaketime: a
// caller on a socket, the sysop's terminal a pty, local time in Berlin.
// Summer time ending (2026-10-25 03:00 back to 02:00) and beginning
// (2026-03-29 02:00 on to 03:00), and the system clock stepped back, change
// neither the caller's minutes nor the pause after a watchdog's message.
#include <time.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "support/fault_caller.h"
#include "support/pty_door.h"

namespace {
constexpr long kSummerTimeEnds = 1792890000;    // 2026-10-25 01:00 UTC
constexpr long kSummerTimeBegins = 1774746000;  // 2026-03-29 01:00 UTC
constexpr long kOrdinaryDay = 1781258400;       // 2026-06-12 12:00 CEST

double NowSeconds() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

struct ClockChange {
    const char* name;
    long startEpoch;  // the door's wall clock when it starts
    long stepTo;      // 0: none; else the wall clock is set to it once the door waits
};

void PrintTo(const ClockChange& c, std::ostream* os) { *os << c.name; }

// One call whose wall clock libfaketime sets from a file the test can rewrite;
// the monotonic clock stays the machine's, as a real clock step leaves it.
struct Call {
    Call(const ClockChange& change, const std::string& lib, int minutesAllowed) {
        std::string tribbs = node.Read("TRIBBS.SYS");
        size_t at = tribbs.find("\r\n60\r\n");
        tribbs.replace(at, 6, "\r\n" + std::to_string(minutesAllowed) + "\r\n");
        node.Write("TRIBBS.SYS", tribbs);
        timeFile = node.Path() + "/faketime";
        SetWallClock(change.startEpoch);
        PtyDoorOptions o = DoorWithCaller(node, caller);
        const char* asan = std::getenv("ASAN_OPTIONS");
        o.env.insert(o.env.end(),
                     {{"LD_PRELOAD", lib},
                      {"TZ", "Europe/Berlin"},
                      {"FAKETIME_FMT", "%s"},
                      {"FAKETIME_TIMESTAMP_FILE", timeFile},
                      {"FAKETIME_NO_CACHE", "1"},
                      {"FAKETIME_DONT_FAKE_MONOTONIC", "1"},
                      {"ASAN_OPTIONS", std::string(asan ? asan : "") + (asan && *asan ? ":" : "") +
                                           "verify_asan_link_order=0"}});
        started = NowSeconds();
        door = std::make_unique<PtyDoor>(o);
        caller.CloseDoorEnd();
        caller.Also(door.get());
    }
    // An absolute start: the clock runs on from there.
    void SetWallClock(long epoch) const { std::ofstream(timeFile) << "@" << epoch << "\n"; }
    void Wait(double seconds) {
        double end = NowSeconds() + seconds;
        while (NowSeconds() < end) caller.Pump(20);
    }
    std::string Dump() { return "caller:\n" + caller.Screen().Dump() + "sysop:\n" + door->Screen().Dump(); }

    NodeDir node;
    SocketCaller caller;
    std::string timeFile;
    double started = 0;
    std::unique_ptr<PtyDoor> door;
};

class ClockChangeTest : public ::testing::TestWithParam<ClockChange> {
protected:
    void SetUp() override {
        lib = FaketimeLibraryPath();
        if (lib.empty()) GTEST_SKIP() << "libfaketime (package faketime) is not installed";
    }
    std::string lib;
};

const ClockChange kChanges[] = {
    {"SummerTimeEnds", kSummerTimeEnds - 2, 0},
    {"SummerTimeBegins", kSummerTimeBegins - 2, 0},
    {"ClockSteppedBackAnHour", kOrdinaryDay, kOrdinaryDay - 3600},
    {"ClockSteppedOnTwoHours", kOrdinaryDay, kOrdinaryDay + 7200},
};

// The door waits at its question while the clock changes, then goes on: the
// caller's time is neither used up nor counted again, so the protocol menu
// comes and the status line still gives 0 minutes on, 60 left.
TEST_P(ClockChangeTest, TheCallGoesOnWithItsMinutesUnchanged) {
    const ClockChange& change = GetParam();
    Call call(change, lib, 60);
    ASSERT_TRUE(call.caller.WaitForText("Download the demo (Y/n):")) << call.Dump();
    if (change.stepTo) call.SetWallClock(change.stepTo);
    // Past the change (two seconds after the start) with room to spare.
    call.Wait(3.0 - (NowSeconds() - call.started) + 0.5);
    ASSERT_TRUE(call.door->Running()) << call.Dump();
    call.caller.Send("y");
    ASSERT_TRUE(call.caller.WaitForText("Pick a protocol:")) << call.Dump();
    call.door->WaitQuiet();
    EXPECT_EQ(call.caller.Received().find("expired"), std::string::npos) << call.Dump();
    const VtermScreen& sysop = call.door->Screen();
    EXPECT_NE(sysop.RowText(24).find("Time On  :   0"), std::string::npos) << sysop.Dump();
    EXPECT_NE(sysop.RowText(25).find("Time Left : 60"), std::string::npos) << sysop.Dump();
}

// No time at all: the door says so at its first wait and pauses one second
// before it ends. A clock going back during that second does not lengthen it.
TEST_P(ClockChangeTest, ThePauseAfterTheTimeLimitLastsOneSecond) {
    ClockChange change = GetParam();
    if (!change.stepTo) change.startEpoch += 1;  // the pause is to span the change
    Call call(change, lib, 0);
    ASSERT_TRUE(call.caller.WaitForText("Sorry, your time has expired!")) << call.Dump();
    double seen = NowSeconds();
    if (change.stepTo)
        call.SetWallClock(change.stepTo);
    else if (seen - call.started > 0.9)
        GTEST_SKIP() << "the door took " << seen - call.started
                     << " s to reach its question, so its pause did not span the change";
    std::optional<int> code = call.door->WaitForExit(10000);
    ASSERT_TRUE(code.has_value()) << "still pausing after 10 s\n" << call.Dump();
    EXPECT_EQ(*code, 0);
    EXPECT_LT(NowSeconds() - seen, 3.0);
}

INSTANTIATE_TEST_SUITE_P(Berlin, ClockChangeTest, ::testing::ValuesIn(kChanges),
                         [](const auto& info) { return std::string(info.param.name); });
}  // namespace
