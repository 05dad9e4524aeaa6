// Layer door: the download dialogue and main. Uses every layer below it.
//
// The download dialogue and the door's main routine.
#pragma once
#include "platform/pc/types.h"

void DoorMain();
void DownloadDoor();
