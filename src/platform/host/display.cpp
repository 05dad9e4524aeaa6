// The sysop's terminal: video memory drawn on the controlling terminal
// (/dev/tty, never stdin or stdout, which may carry a caller's line) through
// ncursesw. Cells are CP437 glyphs in Unicode; attributes become colours
// (16 foregrounds where the terminal has them, else bright as bold; 8
// backgrounds; blink), or the monochrome adapter's reverse, underline and
// bold on a terminal without colours. Screen rows and columns are 0-based
// here, as ncurses counts; video memory row r starts at r * 160.
#define NCURSES_WIDECHAR 1
#include <curses.h>
#include <fcntl.h>
#include <langinfo.h>
#include <term.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "platform/pc/machine.h"
#include "platform/host/wait.h"
#include "platform/host/display.h"
#include "platform/host/host.h"
#include "platform/host/tty.h"
#include "platform/host/fds.h"
#include "platform/host/log.h"
#include "platform/host/program_tty.h"
#include "platform/pc/cp437.h"
#include "platform/host/display_parting.h"
#include "platform/host/display_terminal.h"
#include "platform/pc/keyboard.h"
#include "platform/pc/video.h"

#undef lines  // term.h's capability macros clash with ordinary names
#undef columns

namespace {
// Deferred: the terminal is chosen and open, but nothing has been written to
// it yet; it is set up at its first use, once the door knows its lines, so a
// terminal that turns out to carry the caller never sees the sysop's screen.
enum class State { Unopened, Deferred, Active, Headless, Closed };

constexpr int kRowBytes = kScreenColumns * 2;
// Lazy redraw while output runs: every this many console changes, look at
// the clock, and draw when the last picture is this old.
constexpr unsigned kMarksPerClockLook = 256;
constexpr int64_t kLazyRedrawMicros = 10000;
constexpr int kEscapeDelayMillis = 25;

State state = State::Unopened;
bool suspended = false;  // the terminal is lent to a child program
int deferredBeeps = 0;   // sounded before the terminal was set up
bool readRaw = false;  // not the door's controlling terminal: no signals from its keys
bool hasAltScreen = false;  // the door's picture goes away when it lends the terminal
bool dirty = true;
unsigned marksSinceLook = 0;
int64_t lastDrawMicros = 0;

FILE* tty = nullptr;
int ttyFd = -1;
SCREEN* ttyScreen = nullptr;
DisplayColours colours = DisplayColours::None;

// What the terminal shows of each row, to skip rows the door did not touch.
Byte shown[kVideoBytes];
bool rowShown[kScreenRows];
int cursorVisibility = -1;  // as last given to curs_set

// Per byte and per attribute, what a cell is drawn with.
wchar_t glyph[256];
struct CellStyle {
    attr_t attrs;
    short pair;
    bool blank;  // drawn as a blank whatever the character (invisible text)
};
CellStyle style[256];

// Where messages told after the end go: the terminal the door was shown on.
int partingFd = -1;

bool LocaleIsUtf8() {
    const char* set = nl_langinfo(CODESET);
    return set && (std::strcmp(set, "UTF-8") == 0 || std::strcmp(set, "utf8") == 0);
}

// The glyphs are Unicode: when the user's locale cannot encode them, speak
// UTF-8 anyway, as every terminal emulator of today does.
void ChooseUtf8Locale() {
    if (std::setlocale(LC_CTYPE, "") && LocaleIsUtf8()) return;
    if (std::setlocale(LC_CTYPE, "C.UTF-8") && LocaleIsUtf8()) return;
    if (std::setlocale(LC_CTYPE, "en_US.UTF-8") && LocaleIsUtf8()) return;
    std::setlocale(LC_CTYPE, "C");
}

void BuildGlyphs() {
    for (int b = 0; b < 256; ++b) {
        wchar_t w = static_cast<wchar_t>(Cp437Glyph(static_cast<Byte>(b)));
        // A glyph the locale cannot show in one column would shift the row.
        if (wcwidth(w) != 1) w = (b >= 32 && b < 127) ? static_cast<wchar_t>(b) : L'?';
        glyph[b] = w;
    }
}

// PC colour order (blue is 1, red 4) to the ANSI order curses uses.
constexpr short kAnsiOfPc[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

void BuildStyles() {
    if (has_colors() && start_color() == OK) {
        if (COLORS >= 16 && COLOR_PAIRS >= 16 * 8)
            colours = DisplayColours::Sixteen;
        else if (COLORS >= 8 && COLOR_PAIRS >= 8 * 8)
            colours = DisplayColours::Eight;
        else
            colours = DisplayColours::Mono;
    } else {
        colours = DisplayColours::Mono;
    }
    // Pair n is foreground n % 16 ^ 7 on background n / 16 (n % 8, n / 8 with
    // eight colours), so that pair 0, whose colours assume_default_colors
    // fixes, is light grey on black: every pair a PC attribute needs fits,
    // and no cell shows the terminal's own default colours.
    if (colours == DisplayColours::Sixteen || colours == DisplayColours::Eight) {
        int foregrounds = colours == DisplayColours::Sixteen ? 16 : 8;
        assume_default_colors(COLOR_WHITE, COLOR_BLACK);
        for (int bg = 0; bg < 8; ++bg)
            for (int fg = 0; fg < foregrounds; ++fg) {
                int pair = bg * foregrounds + (fg ^ 7);
                if (pair == 0) continue;
                init_pair(static_cast<short>(pair),
                          static_cast<short>(kAnsiOfPc[fg & 7] + (fg & 8)), kAnsiOfPc[bg]);
            }
    }
    for (int a = 0; a < 256; ++a) {
        int fg = a & 15, bg = (a >> 4) & 7;
        CellStyle& s = style[a];
        s = {A_NORMAL, 0, false};
        if (a & 0x80) s.attrs |= A_BLINK;
        switch (colours) {
            case DisplayColours::Sixteen:
                s.pair = static_cast<short>(bg * 16 + (fg ^ 7));
                break;
            case DisplayColours::Eight:
                s.pair = static_cast<short>(bg * 8 + ((fg & 7) ^ 7));
                if (fg & 8) s.attrs |= A_BOLD;
                break;
            default:  // the monochrome adapter's reading of the attribute
                if ((a & 0x77) == 0x70) {
                    s.attrs |= A_REVERSE;
                } else if ((a & 0x77) == 0) {
                    s.blank = true;
                } else if ((a & 7) == 1) {
                    s.attrs |= A_UNDERLINE;
                }
                if (fg & 8) s.attrs |= A_BOLD;
        }
    }
}

void DrawRow(int row, int width) {
    cchar_t cells[kScreenColumns];
    const Byte* cell = &VideoMemory[row * kRowBytes];
    for (int c = 0; c < width; ++c, cell += 2) {
        const CellStyle& s = style[cell[1]];
        wchar_t text[2] = {s.blank ? L' ' : glyph[cell[0]], L'\0'};
        setcchar(&cells[c], text, s.attrs, s.pair, nullptr);
    }
    mvwadd_wchnstr(stdscr, row, 0, cells, width);
}

// The note's cells go to the terminal alone; the row is drawn from video
// memory again by the next picture that no longer has the note.
void DrawNoteRow(int row, const char* text, Byte attribute, int width) {
    cchar_t cells[kScreenColumns];
    const CellStyle& s = style[attribute];
    bool ended = false;
    for (int c = 0; c < width; ++c) {
        ended = ended || text[c] == '\0';
        wchar_t cell[2] = {ended ? L' ' : static_cast<wchar_t>(static_cast<unsigned char>(text[c]) & 0x7F), L'\0'};
        setcchar(&cells[c], cell, s.attrs, s.pair, nullptr);
    }
    mvwadd_wchnstr(stdscr, row, 0, cells, width);
}

bool SizeNoteOver() {
    int64_t until = DisplaySizeNoteUntil();
    return until >= 0 && HostMonotonicMicros() >= until;
}

void Draw() {
    dirty = false;
    lastDrawMicros = HostMonotonicMicros();
    int rows = LINES < kScreenRows ? LINES : kScreenRows;
    int width = COLS < kScreenColumns ? COLS : kScreenColumns;
    for (int r = 0; r < rows; ++r) {
        Byte* now = &VideoMemory[r * kRowBytes];
        if (rowShown[r] && std::memcmp(&shown[r * kRowBytes], now, kRowBytes) == 0) continue;
        DrawRow(r, width);
        std::memcpy(&shown[r * kRowBytes], now, kRowBytes);
        rowShown[r] = true;
    }
    int covered = DisplayDrawSizeNote(lastDrawMicros);
    if (covered >= 0 && covered < rows) rowShown[covered] = false;
    int visible = BiosCursorVisible() ? 1 : 0;
    if (visible != cursorVisibility) {
        curs_set(visible);
        cursorVisibility = visible;
    }
    int y = ConsoleCursorScreenY() - 1, x = ConsoleCursorScreenX() - 1;
    if (y >= rows) y = rows - 1;
    if (x >= width) x = width - 1;
    wmove(stdscr, y < 0 ? 0 : y, x < 0 ? 0 : x);
    wrefresh(stdscr);
}



bool CanAddressCursor() {
    const char* cup = tigetstr(const_cast<char*>("cup"));
    return cup != nullptr && cup != reinterpret_cast<const char*>(-1);
}

// The terminal as the given type; nullptr when terminfo does not know the
// type (unknown is set) or the type cannot place the cursor (a dumb one).
SCREEN* OpenScreen(const char* type, bool& unknown) {
    SCREEN* s = newterm(type, tty, tty);
    unknown = s == nullptr;
    if (!s || CanAddressCursor()) return s;
    endwin();
    delscreen(s);
    return nullptr;
}

void GoHeadless() {
    DisplaySendMessagesTo(kDisplayReportFd);
    if (tty) std::fclose(tty);
    tty = nullptr;
    ttyFd = -1;
    state = State::Headless;
    colours = DisplayColours::None;
}

// On the controlling terminal Ctrl-C stays the interrupt (Ctrl-Break) and
// Ctrl-Z the job-control stop; Ctrl-\ (FS), Ctrl-S, Ctrl-Q, Ctrl-V and Ctrl-O
// become keys as on the PC, rather than a core dump, a frozen screen (and a
// stalled door) or a swallowed key. endwin gives the shell's modes back.
void KeysOnlyForTheDoor() {
    termios t;
    if (tcgetattr(ttyFd, &t) != 0) return;
    t.c_iflag &= ~static_cast<tcflag_t>(IXON);
    t.c_lflag &= ~static_cast<tcflag_t>(IEXTEN);
    t.c_cc[VQUIT] = _POSIX_VDISABLE;
    tcsetattr(ttyFd, TCSANOW, &t);
    def_prog_mode();  // ncurses keeps these when it sets the modes again
}

void ShutdownAtExit() { DisplayShutdown(); }
}  // namespace

namespace {
// Sets up ncurses on the open terminal tty/ttyFd; false (headless) when no
// terminal type can address its cursor.
bool Activate(const char* termType) {
    DisplayCrashNoteModes(ttyFd);
    ChooseUtf8Locale();
    if (!termType || !*termType) termType = std::getenv("TERM");
    // A type terminfo does not know is most likely a modern emulator: they
    // all speak xterm's language.
    bool unknown = true;
    ttyScreen = termType && *termType ? OpenScreen(termType, unknown) : nullptr;
    if (!ttyScreen && unknown) ttyScreen = OpenScreen("xterm", unknown);
    if (!ttyScreen && unknown) ttyScreen = OpenScreen("vt100", unknown);
    if (!ttyScreen) {
        GoHeadless();
        KeyboardSetSource(nullptr);
        KeyboardSetHeadless(true);
        return false;
    }
    set_term(ttyScreen);
    DisplayCrashNoteResetBytes();
    {
        const char* rmcup = tigetstr(const_cast<char*>("rmcup"));
        hasAltScreen = rmcup != nullptr && rmcup != reinterpret_cast<const char*>(-1) && *rmcup;
    }
    // On the door's controlling terminal cbreak, not raw: Ctrl-C stays the
    // terminal's SIGINT, the Ctrl-Break latch. Another terminal (DOOR_CONSOLE)
    // belongs to another session, whose job its signals would reach: raw,
    // and its Ctrl-C is a key that the keys make Ctrl-Break.
    readRaw = !HostIsControllingTerminal(ttyFd);
    if (readRaw)
        raw();
    else
        cbreak();
    noecho();
    nonl();
    intrflush(stdscr, FALSE);
    keypad(stdscr, TRUE);
    nodelay(stdscr, TRUE);
    meta(stdscr, TRUE);
    scrollok(stdscr, FALSE);
    leaveok(stdscr, FALSE);
    set_escdelay(kEscapeDelayMillis);
    KeysOnlyForTheDoor();
    DisplayAskForTheWholeScreen(ttyFd);
    BuildStyles();
    BuildGlyphs();
    BiosSetVideoModeAtStart(colours == DisplayColours::Mono ? 7 : 3);
    KeyboardSetSource(TerminalKeysAttach());
    HostWatchFd(ttyFd);
    static bool atExitRegistered = false;
    if (!atExitRegistered) std::atexit(ShutdownAtExit);
    atExitRegistered = true;
    state = State::Active;
    suspended = false;
    DisplayCrashArm(true);
    cursorVisibility = -1;
    DisplayRepaintAll();
    return true;
}

// Opens ttyPath as a terminal into tty/ttyFd; false (headless) otherwise.
bool OpenTerminal(const char* ttyPath) {
    int fd = ttyPath ? HostFdAside(open(ttyPath, O_RDWR | O_NOCTTY | O_CLOEXEC)) : -1;
    if (fd >= 0 && !isatty(fd)) {
        close(fd);
        fd = -1;
    }
    if (fd < 0 || !(tty = fdopen(fd, "r+"))) {
        if (fd >= 0) close(fd);
        GoHeadless();
        return false;
    }
    ttyFd = fd;
    DisplayHoldMessages();
    if (partingFd >= 0) close(partingFd);
    partingFd = -1;
    return true;
}

// The first key poll sets the terminal up (and hands over to its keys).
struct DeferredKeys : KeyboardSource {
    void Poll() override {
        if (state != State::Deferred) return;
        Activate(nullptr);
        if (state == State::Active) TerminalKeysAttach()->Poll();
    }
} deferredKeys;

// The terminal for drawing: set up now when it was deferred, once the door
// knows which descriptors carry the caller (a key poll needs it at once).
bool Live() {
    if (state == State::Deferred && HostLinesAreKnown()) Activate(nullptr);
    return state == State::Active;
}
}  // namespace

bool DisplayOpen(const char* ttyPath, const char* termType) {
    if (state == State::Active) return true;
    if (state == State::Deferred) return Activate(termType);
    if (!OpenTerminal(ttyPath)) return false;
    return Activate(termType);
}

bool DisplayDefer(const char* ttyPath) {
    if (state == State::Active || state == State::Deferred) return true;
    if (!OpenTerminal(ttyPath)) return false;
    BiosSetVideoModeAtStart(DisplayTerminalHasColours(ttyFd) ? 3 : 7);
    state = State::Deferred;
    KeyboardSetSource(&deferredKeys);
    return true;
}

bool DisplayInit() { return DisplayDefer("/dev/tty"); }

bool DisplayIsTerminal(int fd) {
    return (state == State::Deferred || state == State::Active) && HostSameFile(fd, ttyFd);
}

bool DisplayIsTerminalPath(const char* path) {
    return (state == State::Deferred || state == State::Active) && HostFdIsPath(ttyFd, path);
}

bool DisplayRefuseTerminal(int fd) { return DisplayIsTerminal(fd) && DisplayRefuseAll(); }

bool DisplayRefuseAll() {
    if (state != State::Deferred && state != State::Active) return false;
    if (state == State::Active) {
        // Already drawn on (a path that drew before the line was known):
        // give the terminal its modes back and never touch it again.
        if (!suspended) endwin();
        KeyboardSetSource(nullptr);
        HostUnwatchFd(ttyFd);
        delscreen(ttyScreen);
        ttyScreen = nullptr;
    } else {
        KeyboardSetSource(nullptr);
    }
    suspended = false;
    GoHeadless();
    KeyboardSetHeadless(true);
    return true;
}

void DisplayCheckHangUp() {
    if (state != State::Active || suspended || !HostFdHungUp(ttyFd)) return;
    // The sysop closed the terminal (a pane that named DOOR_CONSOLE): the
    // call goes on without a sysop's screen, rather than spin on it.
    HostLog("the sysop's terminal went away: the door goes on without a sysop's screen");
    DisplayRefuseAll();
}

int DisplayTerminalFd() { return Live() ? ttyFd : -1; }

bool DisplayActive() { return state == State::Active || state == State::Deferred; }

DisplayColours DisplayColourMode() { return state == State::Active ? colours : DisplayColours::None; }

bool DisplayKeysLive() { return Live() && !suspended; }

bool DisplayKeysRaw() { return readRaw; }

void DisplayMarkDirty(unsigned changes) {
    dirty = true;
    marksSinceLook += changes;
    if (marksSinceLook < kMarksPerClockLook) return;
    marksSinceLook = 0;
    if (Live() && !suspended &&
        HostMonotonicMicros() - lastDrawMicros >= kLazyRedrawMicros)
        Draw();
}

void DisplayRefresh() {
    if (SizeNoteOver()) dirty = true;
    if (dirty && Live() && !suspended) Draw();
}

void DisplayRefreshLazy() {
    if (SizeNoteOver()) dirty = true;
    if (dirty && Live() && !suspended &&
        HostMonotonicMicros() - lastDrawMicros >= kLazyRedrawMicros)
        Draw();
}

int64_t DisplayMicrosToNextChange() {
    int64_t until = DisplaySizeNoteUntil();
    if (until < 0 || state != State::Active || suspended) return -1;
    int64_t left = until - HostMonotonicMicros();
    return left > 0 ? left : 0;
}

void DisplayDrawNote(int row, const char* text, Byte attribute) {
    DrawNoteRow(row, text, attribute, COLS < kScreenColumns ? COLS : kScreenColumns);
}

void DisplayRepaintAll() {
    if (!Live() || suspended) return;
    for (bool& r : rowShown) r = false;
    clearok(curscr, TRUE);
    Draw();
}

void DisplaySuspend(bool leaveLastLine) {
    if (!Live() || suspended) return;
    DisplayRefresh();
    DisplayCrashArm(false);
    def_prog_mode();
    endwin();
    std::fflush(tty);
    // Leaving the alternate screen would hide what the door just said to
    // the sysop (the shell's "Type EXIT ..." line).
    if (leaveLastLine && hasAltScreen) DisplayWriteRows(ttyFd, 23, true);
    suspended = true;
}

void DisplayResume() {
    if (state != State::Active || !suspended) return;
    suspended = false;
    reset_prog_mode();
    DisplayCrashArm(true);
    cursorVisibility = -1;
    DisplayRepaintAll();
}

void DisplayShutdown() {
    DisplayCrashArm(false);
    if (state == State::Deferred) {
        // Ended before the screen was ever used (a start-up message): the
        // text is left on the terminal as plain lines, no screen set up.
        KeyboardSetSource(nullptr);
        std::fflush(tty);
        for (; deferredBeeps > 0; --deferredBeeps) MachineWriteAll(ttyFd, "\a", 1);
        DisplayWriteParting(ttyFd);
        DisplaySendMessagesTo(kDisplayReportFd);
        std::fclose(tty);
        tty = nullptr;
        ttyFd = -1;
        state = State::Closed;
        return;
    }
    if (Live()) {
        DisplaySayWhatWasNotShown();
        DisplayDropSizeNote();  // said after the end instead
        if (!suspended) {
            dirty = true;
            Draw();  // the final picture, for terminals without an alternate screen
            curs_set(1);
            endwin();
        }
        suspended = false;
        KeyboardSetSource(nullptr);
        HostUnwatchFd(ttyFd);
        std::fflush(tty);
        DisplayWriteParting(ttyFd);
        if (partingFd < 0) partingFd = fcntl(ttyFd, F_DUPFD_CLOEXEC, HostOwnFdBase());
        DisplaySendMessagesTo(partingFd >= 0 ? partingFd : kDisplayReportFd);
        delscreen(ttyScreen);
        ttyScreen = nullptr;
        std::fclose(tty);
        tty = nullptr;
        ttyFd = -1;
        colours = DisplayColours::None;
    } else if (state == State::Headless) {
        DisplayWriteParting(kDisplayReportFd);
    }
    if (state != State::Unopened) state = State::Closed;
}


void DisplayBeep() {
    if (Live() && !suspended)
        beep();
    else if (state == State::Deferred && deferredBeeps < 8)
        ++deferredBeeps;
}

namespace {
void Refresh(bool lazy) {
    if (lazy)
        DisplayRefreshLazy();
    else
        DisplayRefresh();
}

// Video memory and the programs the door runs reach the sysop's screen here.
const bool installed = [] {
    machineHost.screenChanged = DisplayMarkDirty;
    machineHost.refresh = Refresh;
    machineHost.beep = DisplayBeep;
    machineHost.sysopTerminal = DisplayTerminalFd;
    machineHost.suspendScreen = DisplaySuspend;
    machineHost.resumeScreen = DisplayResume;
    machineHost.programTerminalOpen = [] { return HostProgramTtyOpen(DisplayTerminalFd()); };
    machineHost.programTerminalRelay = HostProgramTtyRelay;
    machineHost.programTerminalClose = HostProgramTtyClose;
    return true;
}();
}  // namespace
