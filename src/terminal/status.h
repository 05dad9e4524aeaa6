// The status area on rows 24-25 of the local screen.
#pragma once
#include "platform/pc/types.h"

extern Word savedCursorShape;
void DrawStatusLine(bool clear);
void HideCursor();
void RestoreCursor();
