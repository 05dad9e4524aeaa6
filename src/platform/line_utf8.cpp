// Code page 437 to UTF-8 and back on the caller's side of a line. The glyph
// table runs from byte 128 to 255, sixteen to a row.
#include "platform/line_utf8.h"

namespace {
constexpr const char* kHighGlyphs =
    "ÇüéâäàåçêëèïîìÄÅ"
    "ÉæÆôöòûùÿÖÜ¢£¥₧ƒ"
    "áíóúñÑªº¿⌐¬½¼¡«»"
    "░▒▓│┤╡╢╖╕╣║╗╝╜╛┐"
    "└┴┬├─┼╞╟╚╔╩╦╠═╬╧"
    "╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀"
    "αßΓπΣσµτΦΘΩδ∞φε∩"
    "≡±≥≤⌠⌡÷≈°∙·√ⁿ²■\u00A0";

constexpr char32_t kReplacement = '?';

struct GlyphTable {
    Byte utf8[128][3];
    Byte length[128];
    char32_t code[128];
    GlyphTable() {
        const Byte* p = reinterpret_cast<const Byte*>(kHighGlyphs);
        for (int i = 0; i < 128; ++i) {
            int n = *p < 0xE0 ? 2 : 3;  // every glyph is in the first plane
            length[i] = static_cast<Byte>(n);
            char32_t u = n == 2 ? (*p & 0x1Fu) : (*p & 0x0Fu);
            for (int k = 0; k < n; ++k) {
                utf8[i][k] = p[k];
                if (k > 0) u = (u << 6) | (p[k] & 0x3Fu);
            }
            code[i] = u;
            p += n;
        }
    }
};

const GlyphTable& Glyphs() {
    static const GlyphTable table;
    return table;
}

bool IsContinuation(Byte b) { return (b & 0xC0) == 0x80; }

// Bytes a character has in all, from its first byte; 0 for a byte that
// cannot start one (a continuation byte, C0, C1, F5-FF).
Byte SequenceLength(Byte b) {
    if (b >= 0xC2 && b <= 0xDF) return 2;
    if (b >= 0xE0 && b <= 0xEF) return 3;
    if (b >= 0xF0 && b <= 0xF4) return 4;
    return 0;
}

// The character of a complete sequence, or kReplacement for an overlong
// form, a surrogate or a value beyond Unicode.
char32_t SequenceValue(const Byte* s, Byte n) {
    static constexpr char32_t kLeadMask[5] = {0, 0, 0x1F, 0x0F, 0x07};
    static constexpr char32_t kMinimum[5] = {0, 0, 0x80, 0x800, 0x10000};
    char32_t u = s[0] & kLeadMask[n];
    for (Byte k = 1; k < n; ++k) u = (u << 6) | (s[k] & 0x3Fu);
    if (u < kMinimum[n] || (u >= 0xD800 && u < 0xE000) || u > 0x10FFFF) return kReplacement;
    return u;
}
}  // namespace

Byte Utf8ToCp437(char32_t u) {
    if (u < 0x80) return static_cast<Byte>(u);
    const GlyphTable& t = Glyphs();
    for (int i = 0; i < 128; ++i)
        if (t.code[i] == u) return static_cast<Byte>(128 + i);
    if (u == 0x03B2) return 0xE1;  // Greek beta: the ROM's sharp s serves for both
    return static_cast<Byte>(kReplacement);
}

int Cp437ToUtf8(Byte b, Byte* out) {
    if (b < 0x80) {
        out[0] = b;
        return 1;
    }
    const GlyphTable& t = Glyphs();
    int n = t.length[b - 128];
    for (int k = 0; k < n; ++k) out[k] = t.utf8[b - 128][k];
    return n;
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
            out[len++] = static_cast<Byte>(kReplacement);
            Reset();
        }
        if (b < 0x80) {
            out[len++] = b;
        } else if (Byte total = SequenceLength(b); total > 0) {
            partial[0] = b;
            have = 1;
            need = total;
        } else {
            out[len++] = static_cast<Byte>(kReplacement);
        }
    }
    return len;
}
