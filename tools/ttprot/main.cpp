// TTPROT.EXE for Quillmarrowgate on Linux: sends the file with lrzsz over the
// caller's line, which the door hands over as standard input and output.
//
// Command tail: PORT RATE TRIBBS-LINE-15 <PROTOCOL>U FILE
//   X Xmodem (sx), 1 Xmodem-1K (sx -k), Y Ymodem (sb), G Ymodem-G (sb; the
//   receiver chooses G), Z Zmodem (sz). FILE is a DOS name (C:\FILES\DEMO.ZIP)
//   mapped to a host path by the platform, exactly as the door maps its own.
// Line 15 of TRIBBS.SYS may be empty or hold blanks, so the protocol and the
// file are taken from the end of the tail. Nothing in the tail is ever given
// to a shell: it only selects one of the programs below and names the file.
//
// Environment: DOOR_TAIL_CUT, set by the door when it cut the tail at 126
// characters (to the whole tail's length): nothing is sent. LRZSZ_DIR, when
// set, is where sx, sb and sz are found (default: PATH). TTPROT_ESCAPE=1 has
// Zmodem escape every control character (sz -e), for a line that rewrites
// them; lrzsz has no such option for Xmodem/Ymodem.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/dos/dos.h"
#include "platform/host/text.h"

namespace {

// The door hands its driver at most this many characters of tail.
constexpr int kTailLimit = 126;

// Standard error is the sysop's terminal, and a message may hold the
// caller's protocol key, TRIBBS.SYS line 15 or the file name: what is not
// UTF-8, and every control character, is shown escaped.
[[noreturn]] void Fail(const char* message, int code) {
    static char shown[4 * 4400];
    HostSafeText(message, std::strlen(message), shown, sizeof shown, false);
    std::fprintf(stderr, "TTPROT: %s\n", shown);
    std::exit(code);
}

bool AllDigits(const char* s) {
    if (!*s) return false;
    for (; *s; ++s)
        if (*s < '0' || *s > '9') return false;
    return true;
}

// The shortest tail these words can have come from: single blanks between
// them, and two where an empty line 15 stood (four words). The words of a
// tail cut at the limit, when it fell just after a blank, add up to one less.
// So 125 or more means the door may have cut it, and the last two words may
// then be part of line 15 rather than the protocol and the file.
int ShortestTail(int count, char** words) {
    int length = count - 1 + (count == 4 ? 1 : 0);
    for (int i = 0; i < count; ++i) length += static_cast<int>(std::strlen(words[i]));
    return length;
}

bool EscapeWanted() {
    const char* v = std::getenv("TTPROT_ESCAPE");
    return v && *v && std::strcmp(v, "0") != 0;
}

}  // namespace

int main(int argc, char** argv) {
    int count = argc - 1;
    char** words = argv + 1;
    char message[4400];
    // The door knows when it cut the tail; the words left cannot always show
    // it (blanks or tabs in line 15 count in the tail, not between words).
    const char* cut = std::getenv("DOOR_TAIL_CUT");
    if (cut && *cut) {
        std::snprintf(message, sizeof message,
                      "the door cut the command tail to %d characters (DOOR_TAIL_CUT=%.64s): nothing is sent "
                      "(shorten line 15 of TRIBBS.SYS or the file name)",
                      kTailLimit, cut);
        Fail(message, 2);
    }
    if (count < 4) Fail("usage: PORT RATE TRIBBS-LINE-15 <X|1|Y|G|Z>U FILE", 2);

    // Without the door's word (an older door), the length of the words is
    // all there is to go by.
    int shortest = ShortestTail(count, words);
    if (shortest >= kTailLimit - 1) {
        std::snprintf(message, sizeof message,
                      "the command tail is at least %d characters long and may have been cut at %d: "
                      "nothing is sent (shorten line 15 of TRIBBS.SYS or the file name)",
                      shortest, kTailLimit);
        Fail(message, 2);
    }

    const char* port = words[0];
    const char* proto = words[count - 2];
    const char* file = words[count - 1];
    if (std::strcmp(port, "0") == 0) Fail("port 0 is a local logon: there is no caller's line to send on", 3);
    if (!AllDigits(port)) {
        std::snprintf(message, sizeof message, "port \"%s\" is not a COM port number", port);
        Fail(message, 2);
    }

    // The letter picks the program; the "U" after it is required.
    const char* program = nullptr;
    bool oneK = false, zmodem = false;
    if (std::strlen(proto) == 2 && (proto[1] == 'U' || proto[1] == 'u')) {
        switch (proto[0]) {
            case 'X': case 'x': program = "sx"; break;
            case '1': program = "sx", oneK = true; break;
            case 'Y': case 'y': case 'G': case 'g': program = "sb"; break;
            case 'Z': case 'z': program = "sz", zmodem = true; break;
        }
    }
    if (!program) {
        std::snprintf(message, sizeof message, "unknown protocol \"%s\" (known: XU, 1U, YU, GU, ZU)", proto);
        Fail(message, 2);
    }

    PString dosName;
    PStrSet(dosName, file);
    char path[4096];
    struct stat st;
    if (std::strlen(file) > 255 || !DosMapPath(dosName, path) || stat(path, &st) != 0 || !S_ISREG(st.st_mode)) {
        std::snprintf(message, sizeof message, "file not found: %s", file);
        Fail(message, 4);
    }

    char programPath[4096];
    const char* dir = std::getenv("LRZSZ_DIR");
    if (dir && *dir) {
        std::snprintf(programPath, sizeof programPath, "%s/%s", dir, program);
        program = programPath;
    }
    const char* args[6];
    int n = 0;
    args[n++] = program;  // lrzsz tells sx, sb and sz apart by this name
    if (oneK) args[n++] = "-k";
    if (zmodem && EscapeWanted()) args[n++] = "-e";
    args[n++] = "--";
    args[n++] = path;
    args[n] = nullptr;
    if (dir && *dir) execv(program, const_cast<char* const*>(args));
    else execvp(program, const_cast<char* const*>(args));
    std::snprintf(message, sizeof message, "cannot run %s: %s", program, std::strerror(errno));
    Fail(message, 127);
}
