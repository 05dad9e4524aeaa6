#include "support/door_fixture.h"

#include "framework/session.h"
#include "platform/keyboard.h"
#include "platform/video.h"
#include "serial/com.h"
#include "terminal/ansi.h"
#include "terminal/status.h"

void DoorTest::SetUp() {
    ClockSetDevice(&clock);
    clock.Set(12, 0, 0);
    DosSetTerminator(&terminator);
    ExitProc = nullptr;
    ConsoleReset();
    LocalAnsiReset();
    DoorSessionReset();
    KeyboardClear();
    KeyboardSetSource(nullptr);
    savedCursorShape = 0xFFFF;
    comState.portOpen = false;
    comState.ringHead = 0;
    comState.ringTail = 0;
    comState.xoffReceived = false;
    IoStatus();
}

void DoorTest::TearDown() {
    ExitProc = nullptr;
    DosSetTerminator(nullptr);
    ClockSetDevice(nullptr);
}

std::string ScreenRow(int row) {
    std::string s;
    for (int c = 1; c <= 80; ++c) s += static_cast<char>(ScreenChar(c, row));
    return s;
}

std::string ScreenRowTrimmed(int row) {
    std::string s = ScreenRow(row);
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
}

Byte ScreenChar(int column, int row) { return VideoMemory[((row - 1) * 80 + column - 1) * 2]; }
Byte ScreenAttr(int column, int row) { return VideoMemory[((row - 1) * 80 + column - 1) * 2 + 1]; }

void TypeKeys(const std::string& text) {
    for (char c : text) KeyboardPushChar(static_cast<Byte>(c));
}

void SetCommandLine(const std::string& tail) {
    const char* argv[] = {"quillmarrowgate", tail.c_str()};
    DosSetCommandLine(2, argv);
}

std::string ToStd(const PString& s) { return std::string(s.chars, s.length); }
