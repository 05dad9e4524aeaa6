// The PC text screen: video memory and the console that writes into it.
// Video memory is 80 x 25 cells, character then attribute, row after row
// (offset (row-1)*160 + (col-1)*2). Console positions are 1-based, column
// first, relative to the current text window.
#pragma once
#include "platform/pc/types.h"

constexpr int kScreenColumns = 80;
constexpr int kScreenRows = 25;
constexpr int kVideoBytes = kScreenColumns * kScreenRows * 2;

extern Byte VideoMemory[kVideoBytes];
// The attribute every console write and clear uses.
extern Byte textAttr;

// Start-of-program state: blank screen in attribute 7, window = whole screen,
// cursor at 1,1. Also used by tests to start from a known screen.
void ConsoleReset();

void ConsoleWindow(Integer left, Integer top, Integer right, Integer bottom);
void ConsoleClear();
void ConsoleClearEol();
void ConsoleGotoXY(Integer column, Integer row);
Integer ConsoleWhereX();
Integer ConsoleWhereY();
void ConsoleWrite(Byte c);
// A run of characters that are all written as cells (none of BEL, BS, LF,
// CR), as ConsoleWrite of each would write them.
void ConsoleWriteCells(const char* s, int n);
void ConsoleWrite(const PString& s);
void ConsoleWrite(const char* s);
void ConsoleWriteNum(LongInt n, Integer width);
void ConsoleWriteLn();
void ConsoleWriteLn(const PString& s);
void ConsoleWriteLn(const char* s);
void ConsoleReadLine(PString& line);

// The window in screen coordinates, and the cursor in screen coordinates.
struct ConsoleWindowRect { Integer left, top, right, bottom; };
ConsoleWindowRect ConsoleGetWindow();
Integer ConsoleCursorScreenX();
Integer ConsoleCursorScreenY();

// BIOS video services (INT 10h 03h / 01h) and the mode found at start.
Word BiosGetCursorShape();
void BiosSetCursorShape(Word shape);
bool BiosCursorVisible();
Byte BiosVideoModeAtStart();           // 3 colour, 7 monochrome
void BiosSetVideoModeAtStart(Byte mode);  // set by the display at start-up
