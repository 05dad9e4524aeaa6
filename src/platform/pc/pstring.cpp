// Length-prefixed string helpers.
#include "platform/pc/types.h"

#include <cstring>

void PStrSetN(PString& s, const char* text, size_t n) {
    // Clamp before the cast to Byte, or 300 would wrap to a length of 44.
    if (n > 255) n = 255;
    std::memmove(s.chars, text, n);  // text may lie inside s
    s.length = static_cast<Byte>(n);
}

void PStrSet(PString& s, const char* text) { PStrSetN(s, text, std::strlen(text)); }

void PStrAppendChar(PString& s, char c) {
    // At 255 the character is dropped, since another increment would wrap the length byte to 0.
    if (s.length < 255) s.chars[s.length++] = c;
}

void PStrAppend(PString& s, const PString& t) {
    for (int i = 0; i < t.length; ++i) PStrAppendChar(s, t.chars[i]);
}

void PStrAppend(PString& s, const char* text) {
    while (*text) PStrAppendChar(s, *text++);
}

void PStrAppendInt(PString& s, LongInt n) {
    char digits[12];
    int count = 0;
    // Widened to 64 bits so that -2147483648 can be negated without overflow.
    int64_t v = n;
    bool negative = v < 0;
    if (negative) v = -v;
    // Digits come out lowest first (120 as 0, 2, 1), hence the backward copy below; testing last
    // gives 0 its one digit.
    do {
        digits[count++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    if (negative) PStrAppendChar(s, '-');
    while (count > 0) PStrAppendChar(s, digits[--count]);
}

bool PStrEquals(const PString& s, const char* text) {
    size_t n = std::strlen(text);
    // Checking the length first keeps memcmp within the characters in use.
    return n == s.length && std::memcmp(s.chars, text, n) == 0;
}

bool PStrEquals(const PString& a, const PString& b) {
    return a.length == b.length && std::memcmp(a.chars, b.chars, a.length) == 0;
}

const char* PStrCStr(const PString& s, char* out256) {
    std::memcpy(out256, s.chars, s.length);
    out256[s.length] = '\0';
    return out256;
}
