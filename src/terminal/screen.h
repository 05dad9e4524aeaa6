// Copies rectangles of video memory to and from cell buffers (whole-screen
// coordinates, 1-based, corners included; 2 bytes a cell, no gaps).
#pragma once
#include "platform/pc/types.h"

extern Byte shellScreenBuffer[4000];
extern Byte chatScreenBuffer[4000];
extern Byte chatScrollBuffer[640];

Word ScreenCellOffset(Integer column, Integer row);
void SaveScreenRect(Integer x1, Integer y1, Integer x2, Integer y2, Byte* buffer);
void RestoreScreenRect(Integer x1, Integer y1, Integer x2, Integer y2, const Byte* buffer);
