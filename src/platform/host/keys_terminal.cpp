// The sysop's keys: ncursesw decodes the terminal's key strings (terminfo's,
// plus the common variants below), and each key becomes the PC's code in the
// keyboard queue: a character (CP437), or 0 then the scan code.
#include <curses.h>

#include <cstdio>

#include "platform/pc/cp437.h"
#include "platform/host/display.h"
#include "platform/host/display_terminal.h"
#include "platform/host/host.h"
#include "platform/host/wait.h"
#include "platform/pc/keyboard.h"

namespace {
// PC scan codes of the extended keys beyond those keyboard.h names.
constexpr Byte kScanShiftTab = 15, kScanF11 = 133, kScanF12 = 134, kScanCtrlAt = 3;

// Key strings that terminals send whatever their terminfo entry says, so
// that a TERM naming a near relative still gives working keys.
struct KeyString {
    const char* string;
    int code;
};
const KeyString kExtraKeys[] = {
    // xterm and most emulators: SS3 F1-F4; rxvt and old xterm: CSI 11-14 ~;
    // the Linux console: CSI [ A-E for F1-F5.
    {"\033OP", KEY_F(1)},    {"\033[11~", KEY_F(1)}, {"\033[[A", KEY_F(1)},
    {"\033OQ", KEY_F(2)},    {"\033[12~", KEY_F(2)}, {"\033[[B", KEY_F(2)},
    {"\033OR", KEY_F(3)},    {"\033[13~", KEY_F(3)}, {"\033[[C", KEY_F(3)},
    {"\033OS", KEY_F(4)},    {"\033[14~", KEY_F(4)}, {"\033[[D", KEY_F(4)},
    {"\033[15~", KEY_F(5)},  {"\033[[E", KEY_F(5)},  {"\033[17~", KEY_F(6)},
    {"\033[18~", KEY_F(7)},  {"\033[19~", KEY_F(8)}, {"\033[20~", KEY_F(9)},
    {"\033[21~", KEY_F(10)}, {"\033[23~", KEY_F(11)}, {"\033[24~", KEY_F(12)},
    // Home and End: xterm normal and application cursor modes, tmux/screen
    // and the Linux console (CSI 1~ / 4~), rxvt (CSI 7~ / 8~).
    {"\033[H", KEY_HOME},    {"\033OH", KEY_HOME},   {"\033[1~", KEY_HOME},
    {"\033[7~", KEY_HOME},   {"\033[F", KEY_END},    {"\033OF", KEY_END},
    {"\033[4~", KEY_END},    {"\033[8~", KEY_END},
    {"\033[2~", KEY_IC},     {"\033[3~", KEY_DC},
    {"\033[5~", KEY_PPAGE},  {"\033[6~", KEY_NPAGE},
    // Cursor keys in both cursor modes.
    {"\033[A", KEY_UP},      {"\033OA", KEY_UP},     {"\033[B", KEY_DOWN},
    {"\033OB", KEY_DOWN},    {"\033[C", KEY_RIGHT},  {"\033OC", KEY_RIGHT},
    {"\033[D", KEY_LEFT},    {"\033OD", KEY_LEFT},
    {"\033[Z", KEY_BTAB},
};

// Scan codes of the letter keys, 'a' to 'z' (Alt+letter gives 0 and these).
constexpr Byte kLetterScan[26] = {
    30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,
    49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44,
};

// Keys with Shift, Ctrl or Alt as xterm reports them (tmux and most
// emulators do the same): CSI 1;m A for a cursor key, CSI n;m ~ for the
// others, m - 1 holding Shift 1, Alt 2, Ctrl 4. Each becomes one ncurses
// code above KEY_MAX: kModifiedBase + key * 8 + (m - 1).
struct ModifiedKey {
    const char* prefix;  // up to the parameter
    const char* suffix;  // the final character(s)
    Byte plain, shift, ctrl, alt;  // PC scan codes
};
const ModifiedKey kModifiedKeys[] = {
    {"\033[1;", "P", 59, 84, 94, 104},   {"\033[1;", "Q", 60, 85, 95, 105},
    {"\033[1;", "R", 61, 86, 96, 106},   {"\033[1;", "S", 62, 87, 97, 107},
    {"\033[15;", "~", 63, 88, 98, 108},  {"\033[17;", "~", 64, 89, 99, 109},
    {"\033[18;", "~", 65, 90, 100, 110}, {"\033[19;", "~", 66, 91, 101, 111},
    {"\033[20;", "~", 67, 92, 102, 112}, {"\033[21;", "~", 68, 93, 103, 113},
    {"\033[23;", "~", 133, 135, 137, 139}, {"\033[24;", "~", 134, 136, 138, 140},
    {"\033[1;", "H", 71, 71, 119, 151},  {"\033[1;", "A", 72, 72, 141, 152},
    {"\033[5;", "~", 73, 73, 132, 153},  {"\033[1;", "D", 75, 75, 115, 155},
    {"\033[1;", "C", 77, 77, 116, 157},  {"\033[1;", "F", 79, 79, 117, 159},
    {"\033[1;", "B", 80, 80, 145, 160},  {"\033[6;", "~", 81, 81, 118, 161},
    {"\033[2;", "~", 82, 82, 146, 162},  {"\033[3;", "~", 83, 83, 147, 163},
};
constexpr int kModifiedBase = KEY_MAX + 1;
constexpr int kModifiedCount = static_cast<int>(sizeof kModifiedKeys / sizeof kModifiedKeys[0]);

// The PC has one code per key and shift state; Alt wins over Ctrl over Shift.
Byte ModifiedScan(int code) {
    const ModifiedKey& k = kModifiedKeys[(code - kModifiedBase) / 8];
    int mods = (code - kModifiedBase) % 8;
    if (mods & 2) return k.alt;
    if (mods & 4) return k.ctrl;
    if (mods & 1) return k.shift;
    return k.plain;
}

bool IsLetter(wint_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

Byte LetterScan(wint_t c) { return kLetterScan[(c | 0x20) - 'a']; }

void PushFunctionKey(int code) {
    Byte scan = 0;
    switch (code) {
        case KEY_HOME: case KEY_A1: case KEY_FIND: scan = scan::Home; break;
        case KEY_UP: scan = scan::Up; break;
        case KEY_PPAGE: case KEY_A3: scan = scan::PgUp; break;
        case KEY_LEFT: scan = scan::Left; break;
        case KEY_RIGHT: scan = scan::Right; break;
        case KEY_END: case KEY_C1: case KEY_SELECT: scan = scan::End; break;
        case KEY_DOWN: scan = scan::Down; break;
        case KEY_NPAGE: case KEY_C3: scan = scan::PgDn; break;
        case KEY_IC: scan = scan::Ins; break;
        case KEY_DC: scan = scan::Del; break;
        case KEY_BTAB: scan = kScanShiftTab; break;
        case KEY_F(11): scan = kScanF11; break;
        case KEY_F(12): scan = kScanF12; break;
        case KEY_BACKSPACE: KeyboardPushChar(8); return;
        case KEY_ENTER: KeyboardPushChar(13); return;
        case KEY_RESIZE: DisplayRepaintAll(); return;
        default:
            if (code >= KEY_F(1) && code <= KEY_F(10))
                scan = static_cast<Byte>(scan::F1 + (code - KEY_F(1)));
            else if (code >= kModifiedBase && code < kModifiedBase + kModifiedCount * 8)
                scan = ModifiedScan(code);
    }
    if (scan) KeyboardPushExtended(scan);
}

void PushCharacter(wint_t c) {
    if (c == 0) {
        KeyboardPushExtended(kScanCtrlAt);  // Ctrl-@ is 0, 3 on the PC
        return;
    }
    if (c == 127) {
        KeyboardPushChar(8);  // the key above Enter sends DEL on most terminals
        return;
    }
    Byte b;
    if (Cp437FromTyped(static_cast<char32_t>(c), b)) KeyboardPushChar(b);
}

struct TerminalKeys : KeyboardSource {
    void Poll() override {
        DisplayCheckHangUp();
        if (!DisplayKeysLive()) return;
        wint_t c;
        int kind = wget_wch(stdscr, &c);
        while (kind != ERR) {
            if (kind == KEY_CODE_YES) {
                PushFunctionKey(static_cast<int>(c));
            } else if (c == 27) {
                // ncurses gives ESC once the escape delay has passed without a
                // key string; a letter already behind it was typed with Alt.
                wint_t next;
                int nextKind = wget_wch(stdscr, &next);
                if (nextKind == OK && IsLetter(next)) {
                    KeyboardPushExtended(LetterScan(next));
                    kind = wget_wch(stdscr, &c);
                } else {
                    KeyboardPushChar(27);
                    kind = nextKind;
                    c = next;
                }
                continue;
            } else if (c == 3 && DisplayKeysRaw()) {
                HostCtrlBreak();  // what SIGINT would have done on a cbreak terminal
            } else {
                PushCharacter(c);
            }
            kind = wget_wch(stdscr, &c);
        }
    }
    // Poll drains ncurses' input to the end, so when the wait ended on other
    // descriptors and not on this terminal, nothing has come since. A key
    // typed while the door was busy is found by the next Poll, a resize too.
    void PollAfterWait() override {
        int fd = DisplayTerminalFd();
        if (fd >= 0 && HostWokenByDescriptor() && !HostTakeFdReady(fd)) return;
        Poll();
    }
};

TerminalKeys terminalKeys;
}  // namespace

KeyboardSource* TerminalKeysAttach() {
    for (const KeyString& k : kExtraKeys) {
        define_key(k.string, 0);  // drop whatever terminfo bound it to
        define_key(k.string, k.code);
    }
    for (int key = 0; key < kModifiedCount; ++key)
        for (int m = 2; m <= 8; ++m) {
            char string[16];
            std::snprintf(string, sizeof string, "%s%d%s", kModifiedKeys[key].prefix, m,
                          kModifiedKeys[key].suffix);
            define_key(string, 0);
            define_key(string, kModifiedBase + key * 8 + (m - 1));
        }
    return &terminalKeys;
}
