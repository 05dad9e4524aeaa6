// The text the door leaves behind on the sysop's terminal (or standard
// error) after its end: the screen's rows as UTF-8 text, then the farewell
// the platform was given and the sysop's messages. Rows are 0-based; video
// memory row r starts at r * 160.
#include "platform/pc/machine.h"
#include "platform/host/display_parting.h"

#include <cstdio>
#include <cstring>

#include "platform/host/display.h"
#include "platform/pc/cp437.h"
#include "platform/host/host.h"
#include "platform/host/text.h"
#include "platform/host/tty.h"
#include "platform/pc/video.h"

namespace {
constexpr int kRowBytes = kScreenColumns * 2;
char farewell[1024];
// The sysop's messages in host text, held while the door's screen is up.
char held[2048];
size_t heldLength = 0;
constexpr int kHold = -3;
int messagesFd = kDisplayReportFd;


void Emit(int fd, const char* text, size_t n) {
    if (fd == kDisplayReportFd)
        HostReport(text, n);
    else
        MachineWriteAll(fd, text, n);
}

// A message for the report goes nowhere when standard error may reach the
// caller: the system log, where the report would go, has it already.
void EmitMessage(int fd, const char* text, size_t n) {
    if (fd == kDisplayReportFd && !HostMayWriteStd(2)) return;
    Emit(fd, text, n);
}

bool RowBlank(const Byte* row, int from) {
    for (int c = from; c < kScreenColumns; ++c) {
        Byte ch = row[c * 2];
        if (ch != ' ' && ch != 0 && ch != 255) return false;
    }
    return true;
}

size_t RowToUtf8(const Byte* row, char* out) {
    int end = kScreenColumns;
    while (end > 0 && RowBlank(row, end - 1)) --end;
    size_t n = 0;
    for (int c = 0; c < end; ++c) {
        Byte ch = row[c * 2];
        n += static_cast<size_t>(Utf8Encode(ch == 0 || ch == 255 ? U' ' : Cp437Glyph(ch), out + n));
    }
    return n;
}

// The row's text equals the first line of the farewell (CP437, line end
// and trailing blanks aside).
bool RowSays(const Byte* row, const char* text) {
    size_t len = std::strcspn(text, "\r\n");
    while (len > 0 && text[len - 1] == ' ') --len;
    int end = kScreenColumns;
    while (end > 0 && RowBlank(row, end - 1)) --end;
    if (static_cast<size_t>(end) != len) return false;
    for (int c = 0; c < end; ++c)
        if (row[c * 2] != static_cast<Byte>(text[c])) return false;
    return true;
}

// The farewell, CP437 text, as UTF-8; its line ends stay, any other control
// byte is shown escaped.
void WriteFarewell(int fd) {
    char text[sizeof farewell * 4];
    size_t n = HostSafeDoorText(farewell, std::strlen(farewell), text, sizeof text, true);
    Emit(fd, text, n);
}

}  // namespace

int DisplayWriteRows(int fd, int rowLimit, bool lastOnly) {
    int last = rowLimit - 1;
    while (last >= 0 && RowBlank(&VideoMemory[last * kRowBytes], 0)) --last;
    char line[kScreenColumns * 4 + 1];
    for (int r = lastOnly && last > 0 ? last : 0; r <= last; ++r) {
        size_t n = RowToUtf8(&VideoMemory[r * kRowBytes], line);
        line[n++] = '\n';
        Emit(fd, line, n);
    }
    return last;
}

void DisplayWriteParting(int fd) {
    // The screen's text is for a sysop's eyes, not for the system log.
    int last = fd == kDisplayReportFd && !HostMayWriteStd(2) ? -1 : DisplayWriteRows(fd, kScreenRows, false);
    if (last < 0 || !RowSays(&VideoMemory[last * kRowBytes], farewell)) WriteFarewell(fd);
    EmitMessage(fd, held, heldLength);
    heldLength = 0;
}

void DisplayHoldMessages() {
    heldLength = 0;
    messagesFd = kHold;
}

void DisplaySendMessagesTo(int fd) {
    EmitMessage(fd, held, heldLength);
    heldLength = 0;
    messagesFd = fd;
}

void DisplayAddFarewell(const char* text) {
    // Messages name files and settings that may hold anything: never a
    // control code for the sysop's terminal.
    char safe[sizeof held * 2];
    size_t n = HostSafeText(text, std::strlen(text), safe, sizeof safe, true);
    if (messagesFd != kHold) {
        EmitMessage(messagesFd, safe, n);
    } else if (heldLength + n <= sizeof held) {
        std::memcpy(held + heldLength, safe, n);
        heldLength += n;
    }
}

void DisplaySetFarewell(const char* text) {
    std::snprintf(farewell, sizeof farewell, "%s", text ? text : "");
}

namespace {
const bool installed = [] {
    machineHost.farewell = DisplaySetFarewell;
    return true;
}();
}  // namespace
