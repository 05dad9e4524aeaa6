// Program entry: the platform first, then the door's start-up and dialogue.
#include <cstdio>
#include <cstring>

#include "door/download.h"
#include "framework/startup.h"
#include "platform/host.h"
#include "sysop/sysop.h"

namespace {

const char kUsage[] =
    "Usage: quillmarrowgate CONFIGFILE [/L | IRQ]\n"
    "       quillmarrowgate --help | --version\n"
    "\n"
    "A BBS download door: shows the caller a banner and a question, offers five\n"
    "protocols and runs TTPROT.EXE from the current directory to send the file.\n"
    "\n"
    "  CONFIGFILE  the door's configuration file (lines 1-8)\n"
    "  /L          a local logon: the name is asked at the keyboard, no drop file\n"
    "  IRQ         a non-standard IRQ 0-15 for the serial port\n"
    "\n"
    "Start it in the node directory that holds TRIBBS.SYS and TTPROT.EXE.\n"
    "The caller's line of COMn is named in DOOR_COMn: a device path, fd:N, stdio\n"
    "or listen:[HOST:]PORT, with ,telnet ,utf8 ,irq=N after it.\n"
    "Exit code: 0, a run-time error number (2: a file is missing), or 255 after\n"
    "Ctrl-C at the sysop's keyboard. See quillmarrowgate(1).\n";

}  // namespace

int main(int argc, char** argv) {
    // Only these words alone are options; anything else is the door's own
    // command line, read as it always was.
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::fputs("Quillmarrowgate v" QMG_VERSION "\n", stdout);
        return 0;
    }
    PlatformInit(argc, argv);
    SysopInstall();
    DoorStartup();
    DoorMain();
    return 0;
}
