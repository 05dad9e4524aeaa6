// Layer terminal: both screens, key input, status line, screen capture. Uses
// serial, session and the platform.
//
// Door output to both screens and the colour model.
#pragma once
#include "platform/pc/types.h"

void DoorWrite(const PString& s);
void DoorWrite(const char* s);
void DoorWriteLn(const PString& s);
void DoorWriteLn(const char* s);
void DoorSetColor(Integer foreground, Integer background);
void DoorGotoXY(Integer column, Integer row);
Integer CurrentForeground();
Integer CurrentBackground();
PString BuildAnsiColor(Byte attribute);
void LocalSetColor(Integer foreground, Integer background);
void ComSendString(const PString& s);
