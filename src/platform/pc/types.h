// Fixed-width integer names used by the door's records, and the length-prefixed
// string of at most 255 characters (code page 437) that every text travels in.
#pragma once
#include <cstddef>
#include <cstdint>

using Byte = uint8_t;
using Word = uint16_t;     // 16-bit unsigned
using Integer = int16_t;   // 16-bit signed
using LongInt = int32_t;   // 32-bit signed

// Pascal-style string: the length byte, then up to 255 characters. Never
// allocates; anything past 255 characters is cut off.
struct PString {
    Byte length = 0;
    char chars[255];

    char operator[](int i) const { return chars[i]; }  // 0-based
    char& operator[](int i) { return chars[i]; }
    bool empty() const { return length == 0; }
};

inline void PStrClear(PString& s) { s.length = 0; }
void PStrSet(PString& s, const char* text);
void PStrSetN(PString& s, const char* text, size_t n);
void PStrAppend(PString& s, const PString& t);
void PStrAppend(PString& s, const char* text);
void PStrAppendChar(PString& s, char c);
void PStrAppendInt(PString& s, LongInt n);  // decimal, no padding
bool PStrEquals(const PString& s, const char* text);
bool PStrEquals(const PString& a, const PString& b);
// Copies into a NUL-terminated buffer of at least 256 bytes.
const char* PStrCStr(const PString& s, char* out256);

inline PString PStr(const char* text) {
    PString s;
    PStrSet(s, text);
    return s;
}
