// Inside the sysop's terminal: the text left behind after the door's end.
#pragma once
#include <cstddef>

// Writes to fd, or with kDisplayReportFd to standard error (the system log
// when that is the caller's line).
constexpr int kDisplayReportFd = -2;
// Writes the screen's rows 1 to the last non-blank one of the first rowLimit
// rows as text (only that last one when lastOnly); returns the index of that
// row (-1: none).
int DisplayWriteRows(int fd, int rowLimit, bool lastOnly);
// The screen's text after the end, so that a fatal or watchdog message is
// still there to read, then the farewell unless the last row already says it.
void DisplayWriteParting(int fd);
// Where the sysop's messages (DisplayAddFarewell) go: held while the door
// shows its screen and written after the farewell by DisplayWriteParting;
// or, from DisplaySendMessagesTo on, written to fd at once (the held ones
// first). At first they go to kDisplayReportFd.
void DisplayHoldMessages();
void DisplaySendMessagesTo(int fd);
