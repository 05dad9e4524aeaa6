// The download dialogue and the door's main routine.
#pragma once
#include "platform/types.h"

void DoorMain();
void DownloadDoor();
