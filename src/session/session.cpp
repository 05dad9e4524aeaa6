// The door-wide state record.
#include "session/session.h"

DoorSessionRecord DoorSession;

void DoorSessionReset() { DoorSession = DoorSessionRecord{}; }
