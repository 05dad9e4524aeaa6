// Program entry: the platform first, then the door's start-up and dialogue.
#include "door/download.h"
#include "framework/startup.h"
#include "platform/host.h"
#include "sysop/sysop.h"

int main(int argc, char** argv) {
    PlatformInit(argc, argv);
    SysopInstall();
    DoorStartup();
    DoorMain();
    return 0;
}
