// One reset for every layer's state: it stands above the layers it resets.
#include "framework/reset.h"

#include "session/session.h"
#include "platform/host/clock.h"
#include "platform/dos/dos.h"
#include "platform/pc/keyboard.h"
#include "platform/pc/pc.h"
#include "platform/pc/video.h"
#include "serial/com.h"
#include "terminal/ansi.h"
#include "terminal/status.h"

void DoorReset() {
    PcReset();
    ComReset();
    ExitProc = nullptr;
    ConsoleReset();
    LocalAnsiReset();
    DoorSessionReset();
    KeyboardClear();
    KeyboardSetSource(nullptr);
    HostWakeAtSecond(-1);  // a run that ended inside a key wait leaves its deadline
    savedCursorShape = 0xFFFF;
    BiosSetVideoModeAtStart(3);
    DosSetReportFd(-1);
    IoStatus();
}
