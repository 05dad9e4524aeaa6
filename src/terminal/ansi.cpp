// The local ANSI interpreter. The length of ansiSequence is the state:
// 0 idle, 1 ESC seen, 2 ESC [ seen, 3+ parameters collected. Positions are
// those of the console's text window.
#include "terminal/ansi.h"

#include "platform/pc/video.h"

PString ansiSequence;
Integer savedCursorRow = 1;
Integer savedCursorColumn = 1;

namespace {
// ANSI colour digit (red first) to PC colour order (blue in bit 0).
const Byte kPcColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// Drops the first character in place (source and destination overlap).
void DropFirst(PString& s) {
    for (int i = 1; i < s.length; ++i) s[i - 1] = s[i];
    --s.length;
}

void MoveBy(Integer dColumn, Integer dRow) {
    ConsoleGotoXY(static_cast<Integer>(ConsoleWhereX() + dColumn),
                  static_cast<Integer>(ConsoleWhereY() + dRow));
}

// The number at s[i] (0 when there is none, wrapping at 16 bits); returns
// the index after its digits.
int NumberAt(const PString& s, int i, Integer& n) {
    n = 0;
    while (i < s.length && IsDigit(static_cast<Byte>(s[i]))) {
        n = static_cast<Integer>(static_cast<Word>(n) * 10u + static_cast<Word>(s[i] - '0'));
        ++i;
    }
    return i;
}

void ApplyColourList(const PString& p) {
    for (int i = 0;;) {
        Integer n;
        i = NumberAt(p, i, n);
        if (n == 0)
            textAttr = 7;
        else if (n == 1)
            textAttr |= 0x08;
        else if (n == 5)
            textAttr |= 0x80;
        else if (n >= 30 && n <= 37)
            textAttr = static_cast<Byte>((textAttr & 0xF8) | kPcColour[n - 30]);
        else if (n >= 40 && n <= 47)
            textAttr = static_cast<Byte>((textAttr & 0x8F) | (kPcColour[n - 40] << 4));
        if (i >= p.length || p[i] != ';') return;
        ++i;
    }
}

void CarryOut(const PString& p, Byte final) {
    // A colour list reads its own numbers; the rest act on the first.
    if (final == 'm') {
        ApplyColourList(p);
        return;
    }
    Integer n;
    PString rest = ParseLeadingNumber(p, n);
    switch (final) {
        case 'A': MoveBy(0, static_cast<Integer>(-n)); break;
        case 'B': MoveBy(0, n); break;
        case 'C': MoveBy(n, 0); break;
        case 'D': MoveBy(static_cast<Integer>(-n), 0); break;
        case 'H':
        case 'f':
            if (rest.length == 0 || rest[0] != ';') {
                ConsoleGotoXY(1, n);
            } else {
                DropFirst(rest);
                if (rest.length > 0 && IsDigit(static_cast<Byte>(rest[0]))) {
                    Integer m;
                    ParseLeadingNumber(rest, m);
                    ConsoleGotoXY(m, n);
                }
            }
            break;
        case 'J':
            if (n == 2) ConsoleClear();
            break;
        default: break;
    }
}

void StateIdle(Byte c) {
    switch (c) {
        case 27: PStrSet(ansiSequence, "\x1b"); break;
        case 0: break;
        case 8:
        case 127:
            if (ConsoleWhereX() > 1) ConsoleWrite("\b \b");
            break;
        case 9:
            do ConsoleWrite(Byte{' '});
            while (ConsoleWhereX() % 8 != 1);
            break;
        case 12: ConsoleClear(); break;
        default: ConsoleWrite(c);
    }
}

void StateEscape(Byte c) {
    if (c == '[') {
        PStrAppendChar(ansiSequence, '[');
    } else if (c == 27) {
        ConsoleWrite(Byte{27});
    } else {
        PStrClear(ansiSequence);
        ConsoleWrite(Byte{27});
        ConsoleWrite(c);
    }
}

void StateBracket(Byte c) {
    if (IsDigit(c)) {
        PStrAppendChar(ansiSequence, static_cast<char>(c));
        return;
    }
    PStrClear(ansiSequence);
    switch (c) {
        case 'A': MoveBy(0, -1); break;
        case 'B': MoveBy(0, 1); break;
        case 'C': MoveBy(1, 0); break;
        case 'D': MoveBy(-1, 0); break;
        case 'H':
        case 'f': ConsoleGotoXY(1, 1); break;
        case 'K': ConsoleClearEol(); break;
        case 's':
            savedCursorRow = ConsoleWhereY();
            savedCursorColumn = ConsoleWhereX();
            break;
        case 'u': ConsoleGotoXY(savedCursorColumn, savedCursorRow); break;
        default: break;  // dropped
    }
}

void StateParameters(Byte c) {
    if (IsDigit(c) || c == ';') {
        PStrAppendChar(ansiSequence, static_cast<char>(c));  // lost beyond 255
        return;
    }
    PString p;
    PStrSetN(p, ansiSequence.chars + 2, ansiSequence.length - 2u);
    PStrClear(ansiSequence);
    CarryOut(p, c);
}
}  // namespace

bool IsDigit(Byte c) { return c >= '0' && c <= '9'; }

PString ParseLeadingNumber(const PString& s, Integer& n) {
    int i = NumberAt(s, 0, n);
    PString rest;
    PStrSetN(rest, s.chars + i, static_cast<size_t>(s.length - i));
    return rest;
}

void LocalAnsiChar(Byte c) {
    switch (ansiSequence.length) {
        case 0: StateIdle(c); break;
        case 1: StateEscape(c); break;
        case 2: StateBracket(c); break;
        default: StateParameters(c); break;
    }
}

namespace {
// What the idle state hands to the console as a cell: everything but the
// characters it or the console act on.
constexpr uint32_t kActedOnBelowSpace = 1u << 0 | 1u << 7 | 1u << 8 | 1u << 9 | 1u << 10 |
                                        1u << 12 | 1u << 13 | 1u << 27;
inline bool WrittenAsCell(Byte c) {
    return c >= 32 ? c != 127 : !((kActedOnBelowSpace >> c) & 1u);
}

// The final byte of a sequence with parameters that starts at s[i] (ESC,
// '[', a digit, then digits and ';') and ends inside s; -1 otherwise. Such
// a sequence is shorter than the 255 bytes the interpreter collects, so
// collecting it would have lost none of it.
inline int WholeSequenceEnd(const PString& s, int i) {
    if (i + 2 >= s.length || s[i + 1] != '[' || !IsDigit(static_cast<Byte>(s[i + 2]))) return -1;
    int j = i + 3;
    while (j < s.length && (IsDigit(static_cast<Byte>(s[j])) || s[j] == ';')) ++j;
    return j < s.length ? j : -1;
}
}  // namespace

void LocalAnsiWrite(const PString& s) {
    int i = 0;
    while (i < s.length) {
        if (ansiSequence.length == 0) {
            // Outside a sequence, a run of plain text goes to the console at once.
            int end = i;
            while (end < s.length && WrittenAsCell(static_cast<Byte>(s[end]))) ++end;
            if (end > i) {
                ConsoleWriteCells(s.chars + i, end - i);
                i = end;
                continue;
            }
            // A whole sequence is carried out where it stands, as its bytes
            // one by one would carry it out at its final byte.
            if (s[i] == 27) {
                int final = WholeSequenceEnd(s, i);
                if (final >= 0) {
                    PString p;
                    PStrSetN(p, s.chars + i + 2, static_cast<size_t>(final - i - 2));
                    CarryOut(p, static_cast<Byte>(s[final]));
                    i = final + 1;
                    continue;
                }
            }
        }
        LocalAnsiChar(static_cast<Byte>(s[i++]));
    }
}

void LocalAnsiReset() {
    PStrClear(ansiSequence);
    savedCursorRow = savedCursorColumn = 1;
}
