// Code page 437 and Unicode: the glyph each byte of video memory shows, and
// the way back for typed characters and for screens read by tests.
// Bytes 1-31 and 127 are glyphs here (video memory holds glyphs, not control
// codes); byte 0 shows as a blank, byte 255 as a no-break space.
#pragma once
#include "platform/pc/types.h"

// The glyph of a video-memory byte.
char32_t Cp437Glyph(Byte b);
// The byte of a typed character: ASCII as itself, the glyphs of 128-255 (and
// a few look-alikes, such as Greek beta for 225) as their byte. False when
// code page 437 has no such character. Control-range glyphs are not keys.
bool Cp437FromTyped(char32_t u, Byte& out);
// The byte whose glyph u is, over all 256 glyphs (1-31 and 127 included):
// the inverse of Cp437Glyph, for reading back a rendered screen.
bool Cp437FromGlyph(char32_t u, Byte& out);
// The byte whose glyph u is, by table: the blank as 0x20, every other glyph
// (1-255) as its one byte. False when no byte shows u.
bool Cp437FromUnicode(char32_t u, Byte& out);
// UTF-8 of u into out (at least 4 bytes); returns the length (0 if invalid).
int Utf8Encode(char32_t u, char* out);
