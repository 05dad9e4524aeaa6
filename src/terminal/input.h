// Key input from the local keyboard or the caller, with the watchdogs.
#pragma once
#include "platform/pc/types.h"

LongInt SecondsOfDay(Word hour, Word minute, Word second);
Integer MinutesOnline();
Integer MinutesLeft();
Byte DoorGetKey();
// Every local key DoorGetKey sees is read through this check (the sysop's hot
// keys, installed by the layer above); without one a local key is read as it is.
using DoorLocalKeyCheck = Byte (*)();
void DoorSetLocalKeyCheck(DoorLocalKeyCheck check);
