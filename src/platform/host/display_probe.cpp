// What the sysop's terminal can do, read from terminfo before anything is
// written to it: the terminal is set up only at its first use, but the video
// mode at start (colour or monochrome) is asked for before that.
#define NCURSES_WIDECHAR 1
#include <curses.h>
#include <term.h>

#include <cstdlib>

#include "platform/host/display_terminal.h"

bool DisplayTerminalHasColours(int fd) {
    const char* type = std::getenv("TERM");
    int err = 0;
    if (!type || !*type || setupterm(type, fd, &err) != OK) return true;
    int colors = tigetnum(const_cast<char*>("colors"));
    int pairs = tigetnum(const_cast<char*>("pairs"));
    const char* setaf = tigetstr(const_cast<char*>("setaf"));
    const char* setf = tigetstr(const_cast<char*>("setf"));
    auto present = [](const char* s) { return s != nullptr && s != reinterpret_cast<const char*>(-1); };
    bool has = colors >= 8 && pairs >= 64 && (present(setaf) || present(setf));
    del_curterm(cur_term);
    cur_term = nullptr;
    return has;
}
