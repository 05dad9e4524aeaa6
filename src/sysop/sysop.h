// Layer sysop: hot keys, DOS shell, chat. Uses framework and everything
// below it.
//
// The sysop's hot keys, the DOS shell and chat mode. Only keys from the
// local keyboard reach these functions; the caller's bytes never do.
#pragma once
#include "platform/pc/types.h"

// Reads one local key: a plain key comes back as typed, an extended key is
// acted on (F6, F7, F9, F10, Home, Alt+D) or swallowed, and gives 0.
Byte SysopKeyCheck();
// Puts SysopKeyCheck behind every local key the door's key input sees.
void SysopInstall();
// Alt+D: the command shell of COMSPEC on the sysop's terminal, then the
// drive, directory and both screens put back.
void SysopDosShell();
// Sends the saved rows 1-23 (row 23 up to column 78) to both screens as one
// stream, colour strings only where the attribute changes.
void DoorRepaintScreen(const Byte* buffer);
// Both screens cleared and painted back from a saved screen, then the colour
// and the cursor put back as they were when it was saved.
void DoorRestoreScreens(const Byte* buffer, Integer foreground, Integer background,
                        Integer column, Integer row);

// Chat, split screen or line mode; returns when the sysop presses ESC.
void ChatMode();
// The caller's terminal answered the cursor-position probe (true locally).
bool DetectAnsi();
// Line mode: one character with the word wrap at column 80.
void ChatPutChar(Byte c);
// Split screen: scrolls the sysop's half (colour 15) or the caller's.
void ChatScrollHalf(Integer colour);
// Split screen: erases the last word of a full row from both screens and
// returns that word followed by c.
PString ChatWrapWord(const PString& line, Byte c);
