// The sysop's hot keys: one local key read; a plain key is handed back, an
// extended key is consumed here.
#include "platform/keyboard.h"
#include "sysop/sysop.h"

Byte SysopKeyCheck() {
    Byte key = ReadKey();
    if (key != 0) return key;
    ReadKey();
    return 0;
}
