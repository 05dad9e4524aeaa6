// The UTF-8 layer of a line, for callers whose terminal has no code page 437
// font: the door's bytes 128-255 go out as the UTF-8 of their CP437 glyph,
// and a caller's UTF-8 character comes in as its CP437 byte ("?" when code
// page 437 has none, and for a broken sequence). Bytes 0-127 pass both ways
// unchanged, so control bytes and ANSI sequences are never touched.
#pragma once
#include <cstddef>

#include "platform/pc/types.h"

struct Utf8Codec {
    Byte partial[4];   // the caller's character so far
    Byte have = 0;     // bytes of it held
    Byte need = 0;     // bytes it has in all (0: none pending)

    void Reset() { have = need = 0; }
    // Door's bytes: at most 3 n written to out; returns the count.
    static size_t Encode(const Byte* in, size_t n, Byte* out);
    // Caller's bytes, a character split across calls included: at most
    // n + 3 written to out; returns the count.
    size_t Decode(const Byte* in, size_t n, Byte* out);
};

// The code page 437 byte of a character typed as Unicode; '?' when none.
// Characters below 128 are themselves.
Byte Utf8ToCp437(char32_t u);
// The UTF-8 of byte b's CP437 glyph (b itself below 128); returns the length.
int Cp437ToUtf8(Byte b, Byte* out);
