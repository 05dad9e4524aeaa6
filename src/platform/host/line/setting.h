// The grammar of a line setting:
// DOOR_COMn=KIND[,telnet][,utf8|,utf8=auto][,vt][,irq=N].
#pragma once
#include <cstddef>

struct LineSpec {
    enum class Kind { Device, Fd, Stdio, Listen, Connect, Unix };
    Kind kind = Kind::Device;
    char path[256] = {};  // Device, Unix
    int fd = -1;          // Fd
    char host[256] = {};  // Listen (empty: loopback), Connect
    int port = 0;         // Listen, Connect
    bool telnet = false;
    bool utf8 = false;    // the caller's terminal speaks UTF-8, not code page 437
    bool utf8Auto = false;  // utf8=auto: the caller's terminal is asked which of the two it shows
    bool vt = false;      // the caller's terminal clears as a VT does (utf8 implies it)
    int irq = -1;  // irq=N: the IRQ the card is jumpered to (-1: standard)
};

// Parses a setting. On failure returns false with the reason.
bool LineParseSpec(const char* text, LineSpec& setting, char* error, size_t errorSize);
