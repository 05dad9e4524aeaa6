// Code page 437 to UTF-8 and back on the caller's side of a line, with the
// glyphs the local screen shows, so both screens draw the same characters.
#include "platform/host/line/utf8.h"

#include "platform/pc/cp437.h"

namespace {
constexpr Byte kReplacement = '?';

bool IsContinuation(Byte b) { return (b & 0xC0) == 0x80; }

// Bytes a character has in all, from its first byte; 0 for a byte that
// cannot start one (a continuation byte, C0, C1, F5-FF).
Byte SequenceLength(Byte b) {
    if (b >= 0xC2 && b <= 0xDF) return 2;
    if (b >= 0xE0 && b <= 0xEF) return 3;
    if (b >= 0xF0 && b <= 0xF4) return 4;
    return 0;
}

// The character of a complete sequence, or U+FFFD for an overlong
// form, a surrogate or a value beyond Unicode.
char32_t SequenceValue(const Byte* s, Byte n) {
    static constexpr char32_t kLeadMask[5] = {0, 0, 0x1F, 0x0F, 0x07};
    static constexpr char32_t kMinimum[5] = {0, 0, 0x80, 0x800, 0x10000};
    char32_t u = s[0] & kLeadMask[n];
    for (Byte k = 1; k < n; ++k) u = (u << 6) | (s[k] & 0x3Fu);
    if (u < kMinimum[n] || (u >= 0xD800 && u < 0xE000) || u > 0x10FFFF) return U'\uFFFD';
    return u;
}
}  // namespace

Byte Utf8ToCp437(char32_t u) {
    Byte b;
    return Cp437FromTyped(u, b) ? b : kReplacement;
}

int Cp437ToUtf8(Byte b, Byte* out) {
    if (b < 0x80) {
        out[0] = b;
        return 1;
    }
    return Utf8Encode(Cp437Glyph(b), reinterpret_cast<char*>(out));
}

size_t Utf8Codec::Encode(const Byte* in, size_t n, Byte* out) {
    size_t len = 0;
    for (size_t i = 0; i < n; ++i) len += static_cast<size_t>(Cp437ToUtf8(in[i], out + len));
    return len;
}

size_t Utf8Codec::Decode(const Byte* in, size_t n, Byte* out) {
    size_t len = 0;
    for (size_t i = 0; i < n; ++i) {
        Byte b = in[i];
        if (need > 0) {
            if (IsContinuation(b)) {
                partial[have++] = b;
                if (have == need) {
                    out[len++] = Utf8ToCp437(SequenceValue(partial, need));
                    Reset();
                }
                continue;
            }
            // Cut short: what came so far stands for one unknown character.
            out[len++] = kReplacement;
            Reset();
        }
        if (b < 0x80) {
            out[len++] = b;
        } else if (Byte total = SequenceLength(b); total > 0) {
            partial[0] = b;
            have = 1;
            need = total;
        } else {
            out[len++] = kReplacement;
        }
    }
    return len;
}
