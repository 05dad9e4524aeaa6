// The sysop's hot keys, the DOS shell and chat mode.
#pragma once
#include "platform/types.h"

Byte SysopKeyCheck();
void ChatMode();
bool DetectAnsi();
