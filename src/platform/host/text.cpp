// Host text and the door's text made safe for the sysop's terminal and the
// log: UTF-8 checked character by character, controls written as \xNN.
#include "platform/host/text.h"

#include <cstdio>

#include "platform/pc/cp437.h"
#include "platform/pc/types.h"

namespace {
constexpr size_t kEscapeBytes = 4;  // \xNN

// Bytes of the well-formed UTF-8 character at p (no overlong forms, no
// surrogates, nothing past U+10FFFF), or 0 when there is none.
size_t CharLength(const Byte* p, size_t left) {
    Byte b = p[0];
    if (b < 0x80) return 1;
    size_t n;
    Byte low = 0x80, high = 0xBF;  // the second byte's range
    if (b >= 0xC2 && b <= 0xDF) {
        n = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
        n = 3;
        if (b == 0xE0) low = 0xA0;
        if (b == 0xED) high = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        n = 4;
        if (b == 0xF0) low = 0x90;
        if (b == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (left < n || p[1] < low || p[1] > high) return 0;
    for (size_t i = 2; i < n; ++i)
        if ((p[i] & 0xC0) != 0x80) return 0;
    return n;
}

bool IsControl(Byte b, bool lineEnds) {
    if (lineEnds && (b == '\r' || b == '\n')) return false;
    return b < 32 || b == 127;
}

size_t Escape(Byte b, char* out) {
    std::snprintf(out, kEscapeBytes + 1, "\\x%02X", b);
    return kEscapeBytes;
}
}  // namespace

size_t HostSafeText(const char* text, size_t length, char* out, size_t size, bool lineEnds,
                    size_t* taken) {
    size_t n = 0, i = 0;
    if (size == 0) {
        if (taken) *taken = 0;
        return 0;
    }
    const auto* bytes = reinterpret_cast<const Byte*>(text);
    while (i < length) {
        const Byte* p = bytes + i;
        size_t units = CharLength(p, length - i);
        // U+0080-U+009F, the C1 controls, are C2 80 to C2 9F.
        bool escape = units == 0 || (units == 1 && IsControl(p[0], lineEnds)) ||
                      (units == 2 && p[0] == 0xC2 && p[1] < 0xA0);
        if (units == 0) units = 1;
        if (n + (escape ? units * kEscapeBytes : units) >= size) break;
        for (size_t k = 0; k < units; ++k) {
            if (escape)
                n += Escape(p[k], out + n);
            else
                out[n++] = static_cast<char>(p[k]);
        }
        i += units;
    }
    out[n] = '\0';
    if (taken) *taken = i;
    return n;
}

size_t HostSafeDoorText(const char* text, size_t length, char* out, size_t size, bool lineEnds) {
    size_t n = 0;
    if (size == 0) return 0;
    for (size_t i = 0; i < length; ++i) {
        auto b = static_cast<Byte>(text[i]);
        char glyph[4];
        size_t need = IsControl(b, lineEnds) ? kEscapeBytes
                      : b < 128               ? 1
                                              : static_cast<size_t>(Utf8Encode(Cp437Glyph(b), glyph));
        if (n + need >= size) break;
        if (IsControl(b, lineEnds))
            n += Escape(b, out + n);
        else if (b < 128)
            out[n++] = static_cast<char>(b);
        else
            for (size_t k = 0; k < need; ++k) out[n++] = glyph[k];
    }
    out[n] = '\0';
    return n;
}
