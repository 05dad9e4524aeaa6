// Chat mode (placeholder until chat lands).
#include "sysop/sysop.h"

void ChatMode() {}
bool DetectAnsi() { return true; }
