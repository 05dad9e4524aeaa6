// The BIOS keyboard buffer: key bytes from the keyboard source, taken by
// KeyPressed and ReadKey. An extended key is two bytes, 0 then the scan code.
#include "platform/pc/keyboard.h"

#include <cstdio>

#include "platform/pc/machine.h"

namespace {
Byte queue[256];
Byte head = 0, tail = 0;  // wrap at 256
KeyboardSource* source = nullptr;
bool headless = false;

// ReadKey acts on nothing but keys and signals, which wake its wait at once;
// the bound only keeps a lost wake-up from lasting for ever.
constexpr int64_t kKeyOnlyWaitMicros = int64_t{60} * 1000000;

void Push(Byte b) {
    if (static_cast<Byte>(tail + 1) == head) return;  // full: the key is lost, as on a PC
    queue[tail++] = b;
}
}  // namespace

void KeyboardPushChar(Byte c) { Push(c); }
void KeyboardPushExtended(Byte scanCode) {
    if (static_cast<Byte>(tail + 2) == head || static_cast<Byte>(tail + 1) == head) return;
    Push(0);
    Push(scanCode);
}
void KeyboardClear() { head = tail = 0; }
bool KeyboardQueueEmpty() { return head == tail; }
void KeyboardSetSource(KeyboardSource* s) { source = s; }
bool KeyboardHeadless() { return headless; }
void KeyboardSetHeadless(bool h) { headless = h; }

namespace {
// Keys, bytes and signals end the idle wait at once; maxMicros bounds it for
// the caller's own deadlines.
bool KeyWaiting(int64_t maxMicros) {
    MachineCheckBreak();
    if (head != tail) return true;
    // What the door wrote goes to the caller before the sysop's keys are
    // read and screen is drawn, which take longer.
    MachineDoorWaits();
    if (source) source->Poll();
    if (head != tail) return true;
    // The idle wait draws the sysop's screen only when it is about to sleep:
    // a caller's byte already waiting is answered first, and the screen
    // follows at the wait after the answer.
    MachineIdle(maxMicros);
    MachineCheckBreak();
    if (source) source->PollAfterWait();
    return head != tail;
}
}  // namespace

bool KeyPressed() { return KeyWaiting(MachineIdleMicros()); }

Byte ReadKey() {
    while (head == tail) {
        if (headless) {
            MachineFarewell(
                "quillmarrowgate: no terminal to read the sysop's keys from; "
                "run the local logon in a terminal.\n");
            MachineEndWithoutKeyboard();
        }
        KeyWaiting(kKeyOnlyWaitMicros);
    }
    return queue[head++];
}
