// Program entry: the platform first, then the door's start-up and dialogue.
#include <cstdio>
#include <cstring>

#include "door/download.h"
#include "framework/startup.h"
#include "platform/host/host.h"
#include "sysop/sysop.h"

namespace {

// Printed for --help alone, and as one literal, so each line carries its own \n. The names, ranges
// and exit codes in it are plain text that nothing ties to the code, so a change in behaviour has
// to be repeated here by hand.
const char kUsage[] =
    "Usage: quillmarrowgate CONFIGFILE [/L | IRQ]\n"
    "       quillmarrowgate --help | --version\n"
    "\n"
    "A BBS download door: shows the caller a banner and a question, offers five\n"
    "protocols and runs TTPROT.EXE from the current directory to send the file.\n"
    "\n"
    "  CONFIGFILE  the door's configuration file (lines 1-8)\n"
    "  /L          a local logon: the name is asked at the keyboard, no drop file;\n"
    "              it also says this terminal is the sysop's\n"
    "  IRQ         a non-standard IRQ 0-15 for the serial port\n"
    "  --help      this summary (alone)\n"
    "  --version   the version (alone)\n"
    "\n"
    "Start it in the node directory that holds TRIBBS.SYS and TTPROT.EXE.\n"
    "\n"
    "The caller's line of COM1 .. COM4 is named in DOOR_COM1 .. DOOR_COM4:\n"
    "  /dev/ttyS0          a serial device, any path (unset: /dev/ttyS0 .. ttyS3,\n"
    "                      or the handle of DOOR32.SYS)\n"
    "  fd:N                descriptor N, inherited (a connected socket or a pty)\n"
    "  stdio               standard input and output\n"
    "  listen:[HOST:]PORT  the first TCP caller on PORT (loopback unless HOST)\n"
    "  connect:HOST:PORT   a TCP connection to a server the BBS opened for the door\n"
    "  unix:PATH           the same to a UNIX-domain stream socket\n"
    "with options after it, or alone after a comma (to keep DOOR32.SYS's handle):\n"
    "  ,telnet             telnet processing (IAC, binary, echo, CR NUL)\n"
    "  ,utf8               a UTF-8 caller's terminal, not code page 437 (and ,vt)\n"
    "  ,utf8=auto          ,utf8 if the caller's terminal answers that it is UTF-8\n"
    "  ,vt                 every screen clear as ESC[2J ESC[H (xterm-type terminals)\n"
    "  ,irq=N              the IRQ 0-15 the card is jumpered to\n"
    "for example DOOR_COM1=stdio,vt  DOOR_COM2=listen:2323,telnet  DOOR_COM1=,utf8\n"
    "\n"
    "Environment:\n"
    "  DOOR_COMn           the caller's line of COMn, as above\n"
    "  DOOR_CONSOLE        a terminal for the sysop's screen and keys (/dev/pts/N)\n"
    "  DOOR_LOG            a file the call log is appended to, besides syslog\n"
    "  BBSDEV_DRP          the BBSDEV.DRP a BBS wrote for the call (BBS type BBSDEV)\n"
    "  DOOR_EXIT_STATUS    distinct: each kind of end its own exit code\n"
    "  TTPROT_ESCAPE       1: the lrzsz adapter has Zmodem escape control characters\n"
    "  LRZSZ_DIR           where the adapter finds sx, sb and sz (default: PATH)\n"
    "  COMSPEC             the shell of Alt+D (else SHELL, then /bin/sh)\n"
    "\n"
    "Exit code: 0 at every end of a call (DOOR_EXIT_STATUS=distinct: 10-17, or 128\n"
    "plus a signal's number, for the kinds of end), a run-time error number (2: a\n"
    "file is missing), 1 for -h or /L without a terminal, 255 after Ctrl-C at the\n"
    "sysop's keyboard. See quillmarrowgate(1).\n";

// QMG_VERSION must expand to a string literal, because it is joined to its neighbours by literal
// concatenation; a bare number would not compile.
const char kVersion[] =
    "quillmarrowgate " QMG_VERSION "\n"
    "Copyright (C) 2026 the Quillmarrowgate developers\n";

}  // namespace

// The option words are answered before any platform or door call, so they work without a
// configuration file, a caller's line or a drop file. The match is exact and needs argc to be 2:
// "--help /L" or "--HELP" goes on to the door as its ordinary command line.
int main(int argc, char** argv) {
    // Only these words alone are options; anything else is the door's own
    // command line, read as it always was.
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::fputs(kVersion, stdout);
        return 0;
    }
    // The short form people try first; no configuration file is called "-h".
    if (argc == 2 && std::strcmp(argv[1], "-h") == 0) {
        // Goes to standard error with status 1, unlike --help, so a script that passes -h by
        // mistake sees a failure and no usage text in its output.
        std::fputs("quillmarrowgate: -h is not an option\n"
                   "Try 'quillmarrowgate --help' for more information.\n",
                   stderr);
        return 1;
    }
    // The order matters. The platform takes the raw arguments first, and the dialogue later
    // fetches the configuration file's name with Arg(1).
    PlatformInit(argc, argv);
    SysopInstall();
    // Has to come before DoorMain, whose dialogue writes to the caller and copies the port and
    // rate from DoorSession into the driver's command line.
    DoorStartup();
    DoorMain();
    // Every path through DoorMain finishes in an EndProgramAs call, which settles the exit code;
    // this 0 would count only if that call came back.
    return 0;
}
