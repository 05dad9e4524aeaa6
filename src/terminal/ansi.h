// The local ANSI interpreter: carries out the door's escape sequences on the
// local console window and keeps textAttr in step with colour sequences.
#pragma once
#include "platform/pc/types.h"

extern PString ansiSequence;
extern Integer savedCursorRow;
extern Integer savedCursorColumn;

void LocalAnsiWrite(const PString& s);
void LocalAnsiChar(Byte c);
bool IsDigit(Byte c);
// Takes the leading decimal number off s (16-bit, wrapping); 0 if none.
PString ParseLeadingNumber(const PString& s, Integer& n);
// Back to idle with the saved cursor at 1,1 (load-time state; for tests).
void LocalAnsiReset();
