/*
 * Turns the text that names a line, a main part followed by options set off by commas, into a
 * LineSpec. LineParseSpec copies the main part aside, reads the options from left to right, and
 * only then picks the kind from the main part's prefix, which also says how the rest is read. The
 * helpers cut up that copy, so the caller's text stays whole. A false return leaves a message in
 * error and may leave the setting partly filled.
 */
#include "platform/host/line/setting.h"

#include <strings.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
bool StartsWith(const char* s, const char* prefix) {
    return std::strncmp(s, prefix, std::strlen(prefix)) == 0;
}

// Takes the whole string or nothing: "7x", "-1" and an empty string fail and leave out as it was,
// while 0 passes.
bool ParseInt(const char* s, int& out) {
    if (!*s) return false;
    char* end = nullptr;
    errno = 0;
    long v = std::strtol(s, &end, 10);
    if (*end || errno || v < 0 || v > INT_MAX) return false;
    out = static_cast<int>(v);
    return true;
}

// The option ends at a comma, not a terminator, so the lengths must agree first; that also keeps
// "utf8" from matching "utf8=auto".
bool Option(const char* option, size_t len, const char* name) {
    return len == std::strlen(name) && strncasecmp(option, name, len) == 0;
}

// HOST:PORT with the host optional when hostOptional; [v6] brackets taken off.
bool ParseHostPort(char* rest, bool hostOptional, LineSpec& setting) {
    // The last colon splits, so "[::1]:23" gives "[::1]" and "23"; with no colon the whole text is
    // the port.
    char* colon = std::strrchr(rest, ':');
    const char* portText = rest;
    if (colon) {
        *colon = '\0';
        portText = colon + 1;
        char* host = rest;
        size_t hl = std::strlen(host);
        if (hl >= 2 && host[0] == '[' && host[hl - 1] == ']') {
            host[hl - 1] = '\0';
            ++host;
        }
        std::snprintf(setting.host, sizeof setting.host, "%s", host);
    } else if (!hostOptional) {
        return false;
    }
    // Catches ":23", where a colon is there but no host before it.
    if (!hostOptional && !setting.host[0]) return false;
    return ParseInt(portText, setting.port) && setting.port >= 1 && setting.port <= 65535;
}
}  // namespace

bool LineParseSpec(const char* text, LineSpec& setting, char* error, size_t errorSize) {
    setting = LineSpec{};
    char main[256];
    const char* comma = std::strchr(text, ',');
    size_t mainLen = comma ? static_cast<size_t>(comma - text) : std::strlen(text);
    if (mainLen == 0 || mainLen >= sizeof main) {
        std::snprintf(error, errorSize, "no line named");
        return false;
    }
    std::memcpy(main, text, mainLen);
    main[mainLen] = '\0';
    // Here comma is the one before the option being read. A trailing comma gives an empty option,
    // refused below as unknown.
    while (comma) {
        const char* option = comma + 1;
        comma = std::strchr(option, ',');
        size_t len = comma ? static_cast<size_t>(comma - option) : std::strlen(option);
        char irqText[8] = {};
        if (Option(option, len, "telnet")) {
            setting.telnet = true;
        } else if (Option(option, len, "utf8")) {
            setting.utf8 = true;
            setting.utf8Auto = false;
            setting.vt = true;  // a UTF-8 terminal is a VT-type terminal
        } else if (Option(option, len, "utf8=auto")) {
            setting.utf8Auto = true;  // and vt once the answer is UTF-8
            // Of utf8 and utf8=auto the later wins, but the vt an earlier utf8 set stays.
            setting.utf8 = false;
        } else if (Option(option, len, "vt")) {
            setting.vt = true;
        } else if (len > 4 && len < 8 && strncasecmp(option, "irq=", 4) == 0) {
            // One to three characters fit here, so the zeroed irqText keeps its terminator.
            std::memcpy(irqText, option + 4, len - 4);
            if (!ParseInt(irqText, setting.irq) || setting.irq > 15) {
                std::snprintf(error, errorSize, "\"%.*s\" is not irq=0..15", static_cast<int>(len),
                              option);
                return false;
            }
        } else {
            std::snprintf(error, errorSize,
                          "unknown option \"%.*s\" (known: telnet, utf8, utf8=auto, vt, irq=N)",
                          static_cast<int>(len), option);
            return false;
        }
    }
    if (std::strcmp(main, "stdio") == 0) {
        setting.kind = LineSpec::Kind::Stdio;
    } else if (StartsWith(main, "fd:")) {
        setting.kind = LineSpec::Kind::Fd;
        if (!ParseInt(main + 3, setting.fd)) {
            std::snprintf(error, errorSize, "\"%s\" is not fd:N with a descriptor number", main);
            return false;
        }
    } else if (StartsWith(main, "listen:")) {
        setting.kind = LineSpec::Kind::Listen;
        if (!ParseHostPort(main + 7, true, setting)) {
            // Shows text because ParseHostPort may have cut main at the colon.
            std::snprintf(error, errorSize, "\"%s\" is not listen:[HOST:]PORT with a port 1-65535",
                          text);
            return false;
        }
    } else if (StartsWith(main, "connect:")) {
        setting.kind = LineSpec::Kind::Connect;
        if (!ParseHostPort(main + 8, false, setting)) {
            std::snprintf(error, errorSize, "\"%s\" is not connect:HOST:PORT with a port 1-65535",
                          text);
            return false;
        }
    } else if (StartsWith(main, "unix:")) {
        setting.kind = LineSpec::Kind::Unix;
        if (!main[5]) {
            std::snprintf(error, errorSize, "\"%s\" is not unix:PATH with a socket's path", text);
            return false;
        }
        std::snprintf(setting.path, sizeof setting.path, "%s", main + 5);
    } else {
        // The words above are matched by case, unlike the options: "STDIO" ends here as a path.
        setting.kind = LineSpec::Kind::Device;
        std::snprintf(setting.path, sizeof setting.path, "%s", main);
    }
    return true;
}
