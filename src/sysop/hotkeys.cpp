// The sysop's hot keys and the DOS shell. One local key is read per call; a
// plain key is handed back, an extended key is consumed here.
#include "session/session.h"
#include "framework/startup.h"
#include "platform/dos/dos.h"
#include "platform/host/console.h"
#include "platform/host/log.h"
#include "platform/pc/keyboard.h"
#include "platform/pc/video.h"
#include "sysop/sysop.h"
#include "terminal/input.h"
#include "terminal/output.h"
#include "terminal/screen.h"
#include "terminal/status.h"

namespace {
const char kShellRefused[] = "Alt+D refused: this terminal may be the caller's (use /L or DOOR_CONSOLE).";

// What one DOS shell keeps while the shell runs.
struct ShellState {
    Integer column, row;
    Integer foreground, background;
    Byte drive;
    PString directory;
    PString comspec;
} shell;

void AddMinutes(Integer delta) {
    // 16-bit, deliberately without floor or ceiling.
    DoorSession.minutesAllowed = static_cast<Integer>(DoorSession.minutesAllowed + delta);
    DrawStatusLine(false);
}
}  // namespace

void DoorRepaintScreen(const Byte* buffer) {
    Byte last = 0;
    for (int row = 1; row <= 23; ++row) {
        // Stopping short of the window's last cells keeps both screens from scrolling.
        int lastColumn = row == 23 ? 78 : 80;
        for (int column = 1; column <= lastColumn; ++column) {
            const Byte* cell = buffer + ((row - 1) * 80 + (column - 1)) * 2;
            if (DoorSession.ansiGraphics && cell[1] != last) {
                last = cell[1];
                DoorWrite(BuildAnsiColor(last));
            }
            PString ch;
            PStrSetN(ch, reinterpret_cast<const char*>(cell), 1);
            DoorWrite(ch);
        }
    }
}

void SysopDosShell() {
    if (!HostSysopShellAllowed(DoorSession.baudRate != 0)) {
        // A key from a terminal that may be the caller's never runs a program.
        if (ConsoleWhereX() > 1) ConsoleWriteLn();
        ConsoleWriteLn(kShellRefused);
        HostLog(kShellRefused);
        return;
    }
    shell.column = ConsoleWhereX();
    shell.row = ConsoleWhereY();
    shell.foreground = CurrentForeground();
    shell.background = CurrentBackground();
    SaveScreenRect(1, 1, 80, 25, shellScreenBuffer);

    DoorSetColor(14, 0);
    DoorWriteLn("");
    DoorWriteLn("Your sysop has dropped to DOS.....");

    shell.drive = DosGetDrive();
    DosGetDir(0, shell.directory);

    textAttr = 7;
    ConsoleClear();
    ConsoleWriteLn("Type EXIT to return to the door.....");

    // The shell belongs to the sysop's terminal: it must never get the
    // caller's line, whose bytes wait in the receive ring meanwhile.
    ProgramLineHook* lineHook = DosGetProgramLineHook();
    DosSetProgramLineHook(nullptr);
    GetEnv("COMSPEC", shell.comspec);
    SwapVectors();
    RunProgram(shell.comspec, PStr(""));
    SwapVectors();
    DosSetProgramLineHook(lineHook);

    DosSetDrive(shell.drive);
    DosChDir(shell.directory);
    IoCheck();  // the directory gone from under the door is fatal

    RestoreScreenRect(1, 1, 80, 25, shellScreenBuffer);
    ConsoleGotoXY(shell.column, shell.row);
    DoorRestoreScreens(shellScreenBuffer, shell.foreground, shell.background, shell.column,
                       shell.row);
}

void DoorRestoreScreens(const Byte* buffer, Integer foreground, Integer background,
                        Integer column, Integer row) {
    DoorSetColor(foreground, background);
    DoorClearScreen();
    DoorRepaintScreen(buffer);
    DoorSetColor(foreground, background);
    DoorWrite(" \b");
    DoorGotoXY(column, row);
}

void SysopInstall() { DoorSetLocalKeyCheck(SysopKeyCheck); }

Byte SysopKeyCheck() {
    Byte key = ReadKey();
    if (key != 0) return key;
    switch (ReadKey()) {
        case scan::AltD: SysopDosShell(); break;
        case scan::F6: AddMinutes(-5); break;
        case scan::F7: AddMinutes(5); break;
        case scan::F9:
            EndProgramAs(EndKind::SysopEnd);
        case scan::F10:
            if (!DoorSession.inChat) ChatMode();
            break;
        case scan::Home:
            DoorSession.statusHelpShown = !DoorSession.statusHelpShown;
            DrawStatusLine(true);  // the two pages differ in length
            break;
        default: break;
    }
    return 0;
}
