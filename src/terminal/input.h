// Key input from the local keyboard or the caller, with the watchdogs.
#pragma once
#include "platform/types.h"

LongInt SecondsOfDay(Word hour, Word minute, Word second);
Integer MinutesOnline();
Integer MinutesLeft();
Byte DoorGetKey();
