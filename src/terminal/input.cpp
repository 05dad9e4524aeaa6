// DoorGetKey: a key from the sysop or a byte from the caller, whichever comes
// first, while watching carrier, the caller's time and inactivity.
// Times are whole seconds of the day; an idle span is 61 clock seconds.
#include "terminal/input.h"

#include "session/session.h"
#include "platform/host/clock.h"
#include "platform/dos/dos.h"
#include "platform/host/log.h"
#include "platform/pc/keyboard.h"
#include "serial/com.h"
#include "terminal/output.h"
#include "terminal/status.h"

namespace {
constexpr LongInt kSecondsPerDay = 86400;
DoorLocalKeyCheck localKeyCheck = nullptr;

LongInt NowSeconds() {
    DosTime t;
    GetTime(t);
    return SecondsOfDay(t.hour, t.minute, t.second);
}

[[noreturn]] void EndDoor(EndKind kind, const char* message, bool pause) {
    DoorGotoXY(1, 23);
    DoorSetColor(14, 0);
    DoorWriteLn("");
    DoorWriteLn(message);
    if (pause) Delay(1000);
    EndProgramAs(kind);
}

struct Pass {
    LongInt reference;
    Integer idleMinutes;
};

void WatchdogStep(Pass& pass) {
    LongInt now = NowSeconds();
    LongInt elapsed = now >= pass.reference ? now - pass.reference
                                            : now + kSecondsPerDay - pass.reference;
    if (elapsed > 60) {
        DrawStatusLine(false);
        pass.reference = NowSeconds();
        if (++pass.idleMinutes >= 3) EndDoor(EndKind::Inactivity, "Keyboard input time has expired!", true);
    }
    if (MinutesLeft() < 1) EndDoor(EndKind::TimeLimit, "Sorry, your time has expired!", true);
}

// The next second at which a watchdog step could act: now when the time is
// already up, else the end of the idle span or the minute the time runs out,
// whichever comes first (the span is at most 61 s away).
LongInt NextWatchdogSecond(const Pass& pass) {
    LongInt now = NowSeconds();
    if (MinutesLeft() < 1) return now;
    LongInt next = (pass.reference + 61) % kSecondsPerDay;
    Integer allowed = DoorSession.minutesAllowed;
    if (allowed >= 1 && LongInt{allowed} * 60 < kSecondsPerDay) {
        const DoorTime& s = DoorSession.doorStartTime;
        LongInt limit = (SecondsOfDay(s.hour, s.minute, s.second) + LongInt{allowed} * 60) %
                        kSecondsPerDay;
        auto ahead = [now](LongInt at) { return (at - now + kSecondsPerDay) % kSecondsPerDay; };
        if (ahead(limit) < ahead(next)) next = limit;
    }
    return next;
}

// Turns of the waiting loop: nothing to act on until a key, a byte or the
// next watchdog second, so the platform may sleep until one of them.
bool KeyWaiting(const Pass& pass) {
    HostWakeAtSecond(NextWatchdogSecond(pass));
    bool pressed = KeyPressed();
    HostWakeAtSecond(-1);
    return pressed;
}
}  // namespace

LongInt SecondsOfDay(Word hour, Word minute, Word second) {
    return LongInt{hour} * 3600 + LongInt{minute} * 60 + second;
}

Integer MinutesOnline() {
    const DoorTime& s = DoorSession.doorStartTime;
    LongInt start = SecondsOfDay(s.hour, s.minute, s.second);
    LongInt now = NowSeconds();
    LongInt diff = now >= start ? now - start : now + kSecondsPerDay - start;
    return static_cast<Integer>(diff / 60);
}

Integer MinutesLeft() {
    return static_cast<Integer>(DoorSession.minutesAllowed - MinutesOnline());
}

void DoorSetLocalKeyCheck(DoorLocalKeyCheck check) { localKeyCheck = check; }

Byte DoorGetKey() {
    for (;;) {
        Pass pass = {NowSeconds(), 0};
        DrawStatusLine(false);
        if (DoorSession.baudRate == 0) {
            while (!KeyWaiting(pass)) WatchdogStep(pass);
        } else {
            if (!ComCarrier()) EndDoor(EndKind::CarrierLost, "Loss of Carrier Detected!  Returning to BBS!", false);
            while (!KeyWaiting(pass) && !ComCharReady()) WatchdogStep(pass);
            if (!KeyPressed()) return ComReadChar();
        }
        Byte key = localKeyCheck ? localKeyCheck() : ReadKey();
        if (key != 0) return key;
    }
}
