// Text for the sysop's terminal and the log, which must never carry what a
// terminal acts on: C0 controls, DEL, and the C1 controls U+0080-U+009F
// (0x9B is an 8-bit CSI, as ESC [ is), raw or encoded as UTF-8.
#pragma once
#include <cstddef>

// Host text (file names, the environment, a program's arguments): what is
// well-formed UTF-8 passes as it is, but for control characters; they and
// every byte that is not part of a well-formed character become \xNN.
// lineEnds keeps CR and LF (text of several lines). Writes at most size - 1
// bytes and a NUL, never a part of a character or an escape, and returns the
// length; taken, when given, gets the bytes of text used.
size_t HostSafeText(const char* text, size_t length, char* out, size_t size, bool lineEnds,
                    size_t* taken = nullptr);
// The door's text (code page 437): bytes 128-255 as the UTF-8 of their
// glyph, control bytes (0-31, 127) as \xNN, CR and LF kept with lineEnds.
size_t HostSafeDoorText(const char* text, size_t length, char* out, size_t size, bool lineEnds);
