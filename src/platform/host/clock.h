// Time of day, the BIOS tick count and waiting. All time comes from one
// replaceable clock device, so tests run minutes and midnights in no time.
#pragma once
#include "platform/pc/types.h"

struct DosTime { Word hour, minute, second, hundredths; };

void GetTime(DosTime& t);
// A date and time of day as the clock of a zone shows it, zoneMinutes east
// of UTC (+01:00 is 60).
struct CalendarTime { Word year, month, day, hour, minute, second; Integer zoneMinutes; };
// Whole minutes from now until t, cut toward zero: negative once t has
// passed. Drop files of today give a caller's deadline so, not as minutes.
LongInt MinutesUntil(const CalendarTime& t);
// Ticks since local midnight at 1193182/65536 a second, low 16 bits.
Word BiosTickCount();
void Delay(Word milliseconds);
// Blocks up to maxMicros, or until a host event (terminal input, a line's
// bytes, a signal). The door's polling loops call this when idle.
// Returns at once while any ready check says input is waiting.
void HostIdle(int64_t maxMicros);
// The next whole second of the day (0-86399) at which a polling loop's own
// logic could act (a watchdog's deadline); -1 for none. While one is set the
// keyboard's idle waits sleep until then, or until a key, a byte or a signal;
// with none they wake once a second while a sysop's screen is there (for a
// loop's status line), else only for a key, a byte or a signal.
void HostWakeAtSecond(LongInt secondOfDay);
// Microseconds an idle wait may sleep before the second given above (none
// set: a second with a sysop's screen, a day without). A second already
// passed gives 0.
int64_t HostIdleMicros();
// A level check consulted before every idle wait (at most 4), such as "the
// receive ring holds bytes", so that a wait never sleeps on input already in.
void HostAddReadyCheck(bool (*check)());

struct ClockDevice {
    virtual ~ClockDevice() = default;
    // Local time of day in microseconds since a local midnight (any day),
    // never stepping back or jumping: elapsed time is measured on it.
    virtual int64_t NowMicros() = 0;
    // Microseconds since 1970-01-01 00:00 UTC, moving as NowMicros does.
    virtual int64_t UtcMicros() = 0;
    // Waits up to maxMicros or until woken; a fake advances its time instead.
    virtual void Wait(int64_t maxMicros) = 0;
};
void ClockSetDevice(ClockDevice* device);  // nullptr: the host clock
ClockDevice* ClockGetDevice();

// Waiting on the host's events (descriptors, the wake-up) is wait.h's.
#include "platform/host/wait.h"

// A test clock: time moves only when the door waits or the test says so.
// A wait longer than maxStep ends after maxStep, as if something had woken
// it, so that test key sources polled by the door are seen on time.
struct FakeClock : ClockDevice {
    int64_t now = 0;
    int64_t maxStep = 50000;
    int64_t utcAtZero = 0;  // the UTC moment at which now is 0
    int64_t NowMicros() override { return now; }
    int64_t UtcMicros() override { return utcAtZero + now; }
    void Wait(int64_t maxMicros) override {
        if (maxMicros > maxStep) maxMicros = maxStep;
        now += maxMicros > 0 ? maxMicros : 1;
    }
    void Set(int hour, int minute, int second) {
        now = ((hour * 60 + minute) * 60 + second) * int64_t{1000000};
    }
};
