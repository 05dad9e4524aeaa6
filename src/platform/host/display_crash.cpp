// Giving the sysop's terminal back from a crash handler: async-signal-safe,
// so everything it writes and sets is noted beforehand, when the terminal is
// set up.
#define NCURSES_WIDECHAR 1
#include <curses.h>
#include <term.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <initializer_list>

#include "platform/host/display.h"
#include "platform/host/display_terminal.h"

namespace {
int fd = -1;
termios modesAtOpen;
char resetBytes[256];
size_t resetLength = 0;
volatile std::sig_atomic_t armed = 0;
}  // namespace

void DisplayCrashNoteModes(int ttyFd) {
    // Activate calls this before newterm, so the modes saved are those curses has not yet changed.
    fd = ttyFd;
    tcgetattr(ttyFd, &modesAtOpen);
}

// Needs the terminal set up by newterm, because tigetstr reads the current terminfo entry.
void DisplayCrashNoteResetBytes() {
    resetLength = 0;
    for (const char* cap : {"sgr0", "cnorm", "rmkx", "rmcup"}) {
        const char* s = tigetstr(const_cast<char*>(cap));
        if (!s || s == reinterpret_cast<const char*>(-1)) continue;
        size_t n = std::strlen(s);
        // Only whole sequences are kept: with 250 bytes held, one of 7 ends the list rather than
        // being cut.
        if (resetLength + n > sizeof resetBytes) break;
        std::memcpy(resetBytes + resetLength, s, n);
        resetLength += n;
    }
}

void DisplayCrashArm(bool on) { armed = on ? 1 : 0; }

void DisplayRestoreAfterCrash() {
    if (!armed) return;
    // Cleared before writing, so a second call does not repeat the restore.
    armed = 0;
    size_t done = 0;
    while (done < resetLength) {
        ssize_t w = write(fd, resetBytes + done, resetLength - done);
        if (w < 0 && errno == EINTR) continue;
        // Any other failure ends the writing, but the modes are still set back below.
        if (w <= 0) break;
        done += static_cast<size_t>(w);
    }
    tcsetattr(fd, TCSANOW, &modesAtOpen);
}
