// What the sysop's terminal and the log are given of host text and of the
// door's text: UTF-8 at the edges of well-formedness, the C0 and C1
// controls raw and encoded, line ends, and a buffer that fills up.
#include <gtest/gtest.h>

#include <string>

#include "platform/host/text.h"

namespace {
std::string Safe(const std::string& text, bool lineEnds = false) {
    char out[256];
    size_t n = HostSafeText(text.data(), text.size(), out, sizeof out, lineEnds);
    return std::string(out, n);
}

std::string SafeDoor(const std::string& text, bool lineEnds = false) {
    char out[256];
    size_t n = HostSafeDoorText(text.data(), text.size(), out, sizeof out, lineEnds);
    return std::string(out, n);
}
}  // namespace

TEST(HostText, HostTextPassesOnlyWellFormedUtf8WithoutControls) {
    struct Case {
        const char* name;
        std::string text, shown;
    } cases[] = {
        {"ASCII", "C:\\FILES\\DEMO.ZIP", "C:\\FILES\\DEMO.ZIP"},
        {"tab, ESC, DEL", "a\tb\x1B[c\x7F", "a\\x09b\\x1B[c\\x7F"},
        {"NUL inside", std::string("a\0b", 3), "a\\x00b"},
        {"an 8-bit CSI alone", "\x9B", "\\x9B"},
        {"U+0080 and U+009F, the ends of C1", "\xC2\x80\xC2\x9F", "\\xC2\\x80\\xC2\\x9F"},
        {"U+00A0, the first after C1", "\xC2\xA0", "\xC2\xA0"},
        {"two, three and four bytes", "\xC3\xBC\xE2\x94\x80\xF0\x9F\x98\x80", "\xC3\xBC\xE2\x94\x80\xF0\x9F\x98\x80"},
        {"overlong slash", "\xC0\xAF", "\\xC0\\xAF"},
        {"overlong in three bytes", "\xE0\x80\xAF", "\\xE0\\x80\\xAF"},
        {"a surrogate", "\xED\xA0\x80", "\\xED\\xA0\\x80"},
        {"past U+10FFFF", "\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},
        {"U+10FFFF", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
        {"cut short by ASCII", "\xE2\x94Z", "\\xE2\\x94Z"},
        {"cut short by the end", "a\xF0\x9F\x98", "a\\xF0\\x9F\\x98"},
        {"a lone continuation byte", "\x80x", "\\x80x"},
        {"line ends, one line", "a\r\nb", "a\\x0D\\x0Ab"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Safe(c.text), c.shown);
    }
    EXPECT_EQ(Safe("a\r\nb\x1B\n", true), "a\r\nb\\x1B\n");
}

TEST(HostText, TheDoorsTextShowsItsGlyphs) {
    struct Case {
        const char* name;
        std::string text, shown;
    } cases[] = {
        {"ASCII", "abc XU", "abc XU"},
        {"an 8-bit CSI is a cent sign", "\x9B", "\u00A2"},
        {"NEL is a grave a", "\x85", "\u00E0"},
        {"box drawing", "\xC9\xCD\xBB", "\u2554\u2550\u2557"},
        {"255 is a no-break space", "\xFF", "\u00A0"},
        {"controls", std::string("\x1B\x07\x7F\0", 4), "\\x1B\\x07\\x7F\\x00"},
        {"line ends, one line", "a\r\n", "a\\x0D\\x0A"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SafeDoor(c.text), c.shown);
    }
    EXPECT_EQ(SafeDoor("\x9B\r\n", true), "\u00A2\r\n");
}

// A text that does not fit stops before the character or escape that would
// not, and says how much of the text it took.
TEST(HostText, AFullBufferNeverHoldsHalfACharacterOrEscape) {
    struct Case {
        std::string text;
        size_t size;
        std::string shown;
        size_t taken;
    } cases[] = {
        {"\x9B\x9B", 6, "\\x9B", 1},
        {"\x9B\x9B", 9, "\\x9B\\x9B", 2},
        {"a\xC3\xBC", 3, "a", 1},
        {"a\xC3\xBC", 4, "a\xC3\xBC", 3},
        {"\xC2\x9B", 8, "", 0},  // one C1 character, two escapes
        {"abc", 0, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        char out[16] = "untouched";
        size_t taken = 99;
        size_t n = HostSafeText(c.text.data(), c.text.size(), out, c.size, false, &taken);
        EXPECT_EQ(std::string(out, n), c.shown);
        if (c.size > 0) {
            EXPECT_EQ(out[n], '\0');
        }
        EXPECT_EQ(taken, c.taken);
    }
}
