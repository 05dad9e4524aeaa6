// Lines with ,utf8=auto: before the door's first byte goes out, the caller's
// terminal is asked where one UTF-8 box character left its cursor. The
// report taken out of the caller's bytes over every split.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/line_probe.h"

namespace {
using Answer = TerminalProbe::Answer;

std::string Str(const Byte* p, size_t n) { return std::string(reinterpret_cast<const char*>(p), n); }

TEST(TerminalProbeTest, TheReportIsTakenOutAndEveryOtherByteKeptWhereverTheReadsSplit) {
    struct Case {
        const char* what;
        std::string in;
        Answer answer;
        std::string kept;
        std::string cleanup;  // blanks over what the terminal drew
    };
    const std::string seven = "\r       \r";
    const Case cases[] = {
        {"a UTF-8 terminal drew one character", "\x1b[24;2R", Answer::Utf8, "", "\r \r"},
        {"a CP437 terminal drew three glyphs", "\x1b[1;4R", Answer::Cp437, "", "\r   \r"},
        {"a terminal that drew nothing", "\x1b[7;1R", Answer::Cp437, "", "\r\r"},
        {"keys before and right after the report", "n\x1b[3;2Ry\r", Answer::Utf8, "ny\r", "\r \r"},
        {"a key's own sequences before it", "\x1b[A\x1bOP\x1b[3;4R", Answer::Cp437, "\x1b[A\x1bOP", "\r   \r"},
        {"ESC typed alone before it", "\x1b\x1b[3;2R", Answer::Utf8, "\x1b", "\r \r"},
        {"UTF-8 typed before it stays raw", "\xC3\xBC\x1b[3;2R", Answer::Utf8, "\xC3\xBC", "\r \r"},
        {"after the answer a report is a key", "\x1b[3;2R\x1b[3;4R", Answer::Utf8, "\x1b[3;4R", "\r \r"},
        {"no report", "yes", Answer::Silent, "yes", seven},
        {"a report cut short stays the caller's", "\x1b[24;", Answer::Silent, "\x1b[24;", seven},
        {"too many digits", "\x1b[1;2222R", Answer::Silent, "\x1b[1;2222R", seven},
        {"no row", "\x1b[;2R", Answer::Silent, "\x1b[;2R", seven},
        {"nothing at all", "", Answer::Silent, "", seven},
    };
    for (const Case& c : cases) {
        for (size_t split = 0; split <= c.in.size(); ++split) {
            SCOPED_TRACE(std::string(c.what) + ", split at " + std::to_string(split));
            TerminalProbe probe;
            for (const std::string& part : {c.in.substr(0, split), c.in.substr(split)})
                probe.Take(reinterpret_cast<const Byte*>(part.data()), part.size());
            if (probe.Result() == Answer::Pending) probe.GiveUp();
            EXPECT_EQ(probe.Result(), c.answer);
            EXPECT_EQ(Str(probe.Kept(), probe.KeptLength()), c.kept);
            Byte cleanup[TerminalProbe::kCleanupSize];
            EXPECT_EQ(Str(cleanup, probe.Cleanup(cleanup)), c.cleanup);
        }
    }
}

// As long as the chat's ANSI probe waits for its answer: 54 ticks, 108
// below 2400 bps (a line whose speed is not set counts as fast).
TEST(TerminalProbeTest, TheTerminalHasAsLongAsTheChatsProbeGivesIt) {
    const std::pair<long, long long> cases[] = {{0, 54},      {300, 108},  {2399, 108},
                                                {2400, 54},   {38400, 54}, {115200, 54}};
    for (auto [bps, ticks] : cases)
        EXPECT_EQ(TerminalProbe::AnswerMicros(bps), ticks * 65536 * 1000000 / 1193182) << bps;
}
}  // namespace
