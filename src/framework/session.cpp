// The door-wide state record.
#include "framework/session.h"

DoorSessionRecord DoorSession;

void DoorSessionReset() { DoorSession = DoorSessionRecord{}; }
