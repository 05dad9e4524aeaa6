// The PC keyboard: keys as BIOS codes. A plain key is its character code
// (CP437); an extended key is 0 followed by its scan code, and counts as
// waiting until both bytes are taken.
#pragma once
#include "platform/pc/types.h"

namespace scan {
constexpr Byte F1 = 59, F6 = 64, F7 = 65, F8 = 66, F9 = 67, F10 = 68;
constexpr Byte Home = 71, Up = 72, PgUp = 73, Left = 75, Right = 77;
constexpr Byte End = 79, Down = 80, PgDn = 81, Ins = 82, Del = 83;
constexpr Byte AltD = 32;
}  // namespace scan

// A key is waiting. When none is, the platform may block briefly on host
// input so that a polling loop costs no CPU; it refreshes the display before
// it sleeps (not when a caller's byte is already waiting to be answered).
bool KeyPressed();
// Waits for and takes the next key byte.
Byte ReadKey();

// Queue fed by the keyboard source (the sysop's terminal, or a test).
void KeyboardPushChar(Byte c);
void KeyboardPushExtended(Byte scanCode);
void KeyboardClear();
bool KeyboardQueueEmpty();

// The source of keys: polled for new keys before the queue is read.
// nullptr: no keyboard (a headless door), keys come only from the queue.
struct KeyboardSource {
    virtual ~KeyboardSource() = default;
    // Moves whatever input is available into the queue without blocking.
    virtual void Poll() = 0;
    // The same after the idle wait, which may have told already that this
    // source's input did not come (the wait ended on a caller's byte): then
    // there is nothing new to read, and the reply need not wait for a look.
    virtual void PollAfterWait() { Poll(); }
};
void KeyboardSetSource(KeyboardSource* source);
