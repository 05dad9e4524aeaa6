// The console over video memory: text window, cursor, textAttr, the BIOS
// cursor shape. Positions here are kept in screen coordinates (1-based).
#include "platform/pc/video.h"

#include <csignal>
#include <cstring>

#include "platform/pc/keyboard.h"
#include "platform/pc/machine.h"

Byte VideoMemory[kVideoBytes];
Byte textAttr = 7;

namespace {
ConsoleWindowRect window = {1, 1, kScreenColumns, kScreenRows};
Integer cursorX = 1, cursorY = 1;  // screen coordinates
Word cursorShape = 0x0607;
Byte videoModeAtStart = 3;

inline Byte* Cell(int column, int row) {
    return &VideoMemory[((row - 1) * kScreenColumns + (column - 1)) * 2];
}

void FillRow(int row, int fromColumn, int toColumn) {
    for (int c = fromColumn; c <= toColumn; ++c) {
        Byte* cell = Cell(c, row);
        cell[0] = ' ';
        cell[1] = textAttr;
    }
}

void ScrollWindowUp() {
    int width = (window.right - window.left + 1) * 2;
    if (width == kScreenColumns * 2) {
        // Rows as wide as the screen lie one after another: one move.
        std::memmove(Cell(1, window.top), Cell(1, window.top + 1),
                     static_cast<size_t>(window.bottom - window.top) * width);
    } else {
        for (int row = window.top; row < window.bottom; ++row)
            std::memmove(Cell(window.left, row), Cell(window.left, row + 1), width);
    }
    FillRow(window.bottom, window.left, window.right);
}

void LineFeed() {
    if (cursorY < window.bottom)
        ++cursorY;
    else
        ScrollWindowUp();
}
}  // namespace


void ConsoleReset() {
    for (int i = 0; i < kVideoBytes; i += 2) {
        VideoMemory[i] = ' ';
        VideoMemory[i + 1] = 7;
    }
    textAttr = 7;
    window = {1, 1, kScreenColumns, kScreenRows};
    cursorX = cursorY = 1;
    cursorShape = 0x0607;
    MachineScreenChanged();
}

void ConsoleWindow(Integer left, Integer top, Integer right, Integer bottom) {
    if (right < left || bottom < top || left < 1 || top < 1 || right > kScreenColumns ||
        bottom > kScreenRows)
        return;
    window = {left, top, right, bottom};
    cursorX = left;
    cursorY = top;
    MachineScreenChanged();
}

ConsoleWindowRect ConsoleGetWindow() { return window; }
Integer ConsoleCursorScreenX() { return cursorX; }
Integer ConsoleCursorScreenY() { return cursorY; }

void ConsoleClear() {
    for (int row = window.top; row <= window.bottom; ++row) FillRow(row, window.left, window.right);
    cursorX = window.left;
    cursorY = window.top;
    MachineScreenChanged();
}

void ConsoleClearEol() {
    FillRow(cursorY, cursorX, window.right);
    MachineScreenChanged();
}

void ConsoleGotoXY(Integer column, Integer row) {
    int x = window.left + column - 1, y = window.top + row - 1;
    if (column < 1 || row < 1 || x > window.right || y > window.bottom) return;
    cursorX = static_cast<Integer>(x);
    cursorY = static_cast<Integer>(y);
    MachineScreenChanged();
}

Integer ConsoleWhereX() { return static_cast<Integer>(cursorX - window.left + 1); }
Integer ConsoleWhereY() { return static_cast<Integer>(cursorY - window.top + 1); }

void ConsoleWrite(Byte c) {
    MachineCheckBreak();
    switch (c) {
        case 7:
            MachineBeep();
            return;
        case 8:
            if (cursorX > window.left) --cursorX;
            break;
        case 13:
            cursorX = window.left;
            break;
        case 10:
            LineFeed();
            break;
        default: {
            Byte* cell = Cell(cursorX, cursorY);
            cell[0] = c;
            cell[1] = textAttr;
            if (++cursorX > window.right) {
                cursorX = window.left;
                LineFeed();
            }
        }
    }
    MachineScreenChanged();
}

void ConsoleWriteCells(const char* s, int n) {
    if (n <= 0) return;
    MachineCheckBreak();
    for (int left = n; left > 0;) {
        int room = window.right - cursorX + 1;
        int k = left < room ? left : room;
        Byte* cell = Cell(cursorX, cursorY);
        for (int i = 0; i < k; ++i) {
            cell[2 * i] = static_cast<Byte>(s[i]);
            cell[2 * i + 1] = textAttr;
        }
        s += k;
        left -= k;
        cursorX = static_cast<Integer>(cursorX + k);
        if (cursorX > window.right) {
            cursorX = window.left;
            LineFeed();
        }
    }
    MachineScreenChanged(static_cast<unsigned>(n));
}

void ConsoleWrite(const PString& s) {
    for (int i = 0; i < s.length; ++i) ConsoleWrite(static_cast<Byte>(s[i]));
}

void ConsoleWrite(const char* s) {
    while (*s) ConsoleWrite(static_cast<Byte>(*s++));
}

void ConsoleWriteNum(LongInt n, Integer width) {
    PString digits;
    PStrClear(digits);
    PStrAppendInt(digits, n);
    for (int pad = width - digits.length; pad > 0; --pad) ConsoleWrite(Byte{' '});
    ConsoleWrite(digits);
}

void ConsoleWriteLn() {
    ConsoleWrite(Byte{13});
    ConsoleWrite(Byte{10});
}
void ConsoleWriteLn(const PString& s) {
    ConsoleWrite(s);
    ConsoleWriteLn();
}
void ConsoleWriteLn(const char* s) {
    ConsoleWrite(s);
    ConsoleWriteLn();
}

void ConsoleReadLine(PString& line) {
    PStrClear(line);
    for (;;) {
        Byte key = ReadKey();
        if (key == 0) {
            ReadKey();  // extended keys do not edit the line
            continue;
        }
        if (key == 13) {
            ConsoleWriteLn();
            return;
        }
        if (key == 8) {
            if (line.length > 0) {
                --line.length;
                ConsoleWrite("\b \b");
            }
        } else if (key == 27) {
            while (line.length > 0) {
                --line.length;
                ConsoleWrite("\b \b");
            }
        } else if (key >= 32 && line.length < 126) {
            PStrAppendChar(line, static_cast<char>(key));
            ConsoleWrite(key);
        }
    }
}

Word BiosGetCursorShape() { return cursorShape; }
void BiosSetCursorShape(Word shape) {
    cursorShape = shape;
    MachineScreenChanged();
}
bool BiosCursorVisible() { return (cursorShape & 0x2000) == 0; }
Byte BiosVideoModeAtStart() { return videoModeAtStart; }
void BiosSetVideoModeAtStart(Byte mode) { videoModeAtStart = mode; }
