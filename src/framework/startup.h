// Layer framework: start-up, configuration, drop files, the end. Uses
// terminal, serial, session and the platform.
//
// Start-up, the door configuration file, shutdown and shared helpers.
#pragma once
#include "platform/pc/types.h"

void DoorStartup();
void ReadDoorConfig();
void DoorExitHandler();
void DoorClearScreen();
PString UpperCaseString(const PString& s);
// Writes BEL BEL, the message and CR LF on the local console, then ends
// the program with exit code 0. Used by start-up and the drop-file readers.
// A hint, when given, is a line of its own under the message.
[[noreturn]] void DoorFatal(const PString& message, const char* hint = nullptr);
