// Chat between the sysop and the caller: a split screen (sysop rows 1-10,
// divider on row 11, caller rows 12-21) when the caller's terminal takes
// ANSI, otherwise line mode. Rows and columns are those of the door window.
#include "session/session.h"
#include "framework/startup.h"
#include "platform/host/clock.h"
#include "platform/dos/dos.h"
#include "platform/host/log.h"
#include "platform/pc/keyboard.h"
#include "platform/pc/video.h"
#include "serial/com.h"
#include "sysop/sysop.h"
#include "terminal/input.h"
#include "terminal/output.h"
#include "terminal/screen.h"
#include "terminal/status.h"

namespace {
constexpr Byte kBs = 8, kFf = 12, kCr = 13, kEsc = 27, kDel = 127;
constexpr Byte kDivider = 205;

enum class ChatSide { None, Sysop, Caller };

struct ChatHalf {
    Integer colour;
    Integer firstRow, lastRow;
    Integer resumeRow;  // where typing goes on after a scroll
    Integer row, column;
};

// One chat's state; nothing of it outlives the chat.
struct ChatState {
    Integer entryColumn, entryRow;
    Integer entryForeground, entryBackground;
    LongInt lastRefresh;
    bool dropFileAnsi;
    ChatHalf sysop, caller;
    ChatSide lastSide;
    Byte lineBuffer[158];  // columns 1-79 of one row, for line mode
} chat;

LongInt NowSeconds() {
    DosTime t;
    GetTime(t);
    return SecondsOfDay(t.hour, t.minute, t.second);
}

// Until a key or a byte comes, the chat's loops act only at their status
// refresh: their waits sleep until then instead of waking every second.
// The split screen has no refresh; a minute bounds its sleep all the same.
bool KeyPressedBefore(LongInt second) {
    HostWakeAtSecond(second % 86400);
    bool pressed = KeyPressed();
    HostWakeAtSecond(-1);
    return pressed;
}

void WriteChar(Byte c) {
    PString s;
    s.length = 1;
    s[0] = static_cast<char>(c);
    DoorWrite(s);
}

// Steps 2 to 5 of either ending: both screens as they were at F10.
void RestoreScreens() {
    DoorRestoreScreens(chatScreenBuffer, chat.entryForeground, chat.entryBackground,
                       chat.entryColumn, chat.entryRow);
    // An ANSI answer to the probe made the chat use ANSI; from here on the
    // drop file's word holds again.
    DoorSession.ansiGraphics = chat.dropFileAnsi;
}

void NextRow(ChatHalf& half) {
    ++half.row;
    half.column = 1;
    if (half.row > half.lastRow) {
        ChatScrollHalf(half.colour);
        half.row = half.resumeRow;
    }
}

// One key for one half. Returns true when the chat ends.
bool SplitKey(ChatHalf& half, ChatSide side, Byte key) {
    // Many callers' Backspace sends DEL: the local screen erases on it, their
    // terminal would not, so it is taken as BS.
    if (key == kDel) key = kBs;
    if (chat.lastSide != side) {
        chat.lastSide = side;
        DoorSetColor(half.colour, 0);
        DoorGotoXY(half.column, half.row);
    }
    if (side == ChatSide::Sysop && key == kEsc) return true;
    if (key == kCr || (key == ' ' && half.column == 79)) {
        NextRow(half);
        DoorGotoXY(half.column, half.row);
    } else if (key == kBs) {
        if (half.column != 1) {
            DoorWrite("\b \b");
            --half.column;
        }
    } else if (half.column < 80) {
        WriteChar(key);
        ++half.column;
    } else {
        // 79 characters stand on the row: carry the last word down.
        SaveScreenRect(1, half.row, 80, half.row, chatScrollBuffer);
        PString line;
        line.length = 79;
        for (int i = 0; i < 79; ++i) line[i] = static_cast<char>(chatScrollBuffer[i * 2]);
        PString carry = ChatWrapWord(line, key);
        NextRow(half);
        DoorGotoXY(1, half.row);
        DoorWrite(carry);
        half.column = static_cast<Integer>(carry.length + 1);
    }
    return false;
}

void SplitScreenChat() {
    DoorWrite("\x0c");
    DoorGotoXY(1, 11);
    DoorSetColor(14, 0);
    for (int i = 0; i < 80; ++i) WriteChar(kDivider);
    DoorGotoXY(33, 11);
    DoorWrite("[");
    DoorSetColor(10, 0);
    DoorWrite(" Chat Mode ");
    DoorSetColor(14, 0);
    DoorWrite("]");
    DoorGotoXY(1, 1);
    DoorSetColor(15, 0);
    chat.sysop = {15, 1, 10, 5, 1, 1};
    chat.caller = {11, 12, 21, 16, 12, 1};
    chat.lastSide = ChatSide::None;

    for (;;) {
        if (KeyPressedBefore(NowSeconds() + 61)) {
            // An extended key here is a sysop function: DoorGetKey hands it
            // to SysopKeyCheck and waits on for the next key or byte.
            Byte key = DoorGetKey();
            if (key == kFf || key == 0) continue;
            if (SplitKey(chat.sysop, ChatSide::Sysop, key)) break;
        } else if (DoorSession.baudRate != 0 && ComCharReady()) {
            Byte key = DoorGetKey();
            if (key == kFf) continue;
            SplitKey(chat.caller, ChatSide::Caller, key);
        }
    }

    DoorSession.inChat = false;
    RestoreScreens();
}

void LineModeText(Byte key) {
    if (key == kDel) key = kBs;  // as in the split screen
    if (key == kCr) {
        DoorWriteLn("");
        DoorWriteLn("");
    } else if (key == ' ') {
        WriteChar(key);
    } else if (key == kBs) {
        // A caller's terminal only moves back on BS; the blank makes it erase
        // the character as the local screen does.
        if (ConsoleWhereX() > 1) DoorWrite("\b \b");
    } else {
        ChatPutChar(key);
    }
}

void LineModeChat() {
    DoorSetColor(13, 0);
    DoorWriteLn("");
    DoorWriteLn("Chat mode entered..........");
    DoorWriteLn("");
    for (;;) {
        if (DoorSession.baudRate != 0 && !ComCarrier()) {
            EndProgramAs(EndKind::CarrierLost, "in the chat");
        }
        LongInt now = NowSeconds();
        LongInt elapsed = now >= chat.lastRefresh ? now - chat.lastRefresh
                                                  : now + 86400 - chat.lastRefresh;
        if (elapsed > 60) {
            DrawStatusLine(false);
            chat.lastRefresh = NowSeconds();
        }
        if (KeyPressedBefore(chat.lastRefresh + 61)) {
            DoorSetColor(15, 0);
            Byte key = SysopKeyCheck();
            if (key == kEsc) break;
            if (key != 0) LineModeText(key);
        }
        if (DoorSession.baudRate != 0 && ComCharReady()) {
            DoorSetColor(11, 0);
            // Straight from the ring: the caller's bytes are text, never keys.
            LineModeText(ComReadChar());
        }
    }
    DoorSession.inChat = false;
    DoorSetColor(13, 0);
    DoorWriteLn("");
    DoorWriteLn("Chat mode ended..........");
    Delay(1000);
    RestoreScreens();
}
}  // namespace

bool DetectAnsi() {
    if (DoorSession.baudRate == 0) return true;
    while (ComCarrier() && ComCharReady()) ComReadChar();
    // The erase steps remove what a terminal without ANSI prints of the request.
    DoorWrite("\x1b[6n\b \b\b \b\b \b\b \b");
    Integer first = ComWaitChar(DoorSession.baudRate < 2400 ? 6 : 3);
    if (first != kEsc) return false;
    while (ComCarrier()) {
        if (ComWaitChar(1) < 0) break;
    }
    return true;
}

void ChatPutChar(Byte c) {
    if (ConsoleWhereX() != 80) {
        WriteChar(c);
        return;
    }
    Integer row = ConsoleCursorScreenY();
    SaveScreenRect(1, row, 79, row, chat.lineBuffer);
    int blank = 0;
    for (int column = 79; column >= 2; --column) {
        if (chat.lineBuffer[(column - 1) * 2] == ' ') {
            blank = column;
            break;
        }
    }
    if (blank == 0) {
        WriteChar(c);
        return;
    }
    for (int i = 0; i < 79 - blank; ++i) DoorWrite("\b \b");
    DoorWriteLn(" ");
    for (int column = blank + 1; column <= 79; ++column)
        WriteChar(chat.lineBuffer[(column - 1) * 2]);
    WriteChar(c);
}

void ChatScrollHalf(Integer colour) {
    Integer top;
    if (colour == 15) {
        SaveScreenRect(1, 7, 80, 10, chatScrollBuffer);
        top = 1;
    } else {
        SaveScreenRect(1, 18, 80, 21, chatScrollBuffer);
        top = 12;
    }
    DoorGotoXY(1, top);
    for (int i = 0; i < 10; ++i) DoorWriteLn("\x1b[K");
    DoorGotoXY(1, top);
    DoorSetColor(colour, 0);
    // Characters only: the kept rows come back in the half's colour, and
    // both screens wrap from one row to the next on their own.
    for (int cell = 0; cell < 4 * 80; ++cell) WriteChar(chatScrollBuffer[cell * 2]);
}

PString ChatWrapWord(const PString& line, Byte c) {
    PString carry;
    PStrClear(carry);
    if (c == ' ') return carry;
    int blank = 0;
    for (int i = line.length; i >= 1; --i) {
        if (line[i - 1] == ' ') {
            blank = i;
            break;
        }
    }
    if (blank == 0) {
        DoorWriteLn("");
        PStrAppendChar(carry, static_cast<char>(c));
        return carry;
    }
    for (int i = 0; i < line.length - blank + 1; ++i) DoorWrite("\b \b");
    PStrSetN(carry, line.chars + blank, static_cast<size_t>(line.length - blank));
    PStrAppendChar(carry, static_cast<char>(c));
    return carry;
}

void ChatMode() {
    DoorSession.inChat = true;
    chat.lastRefresh = NowSeconds();
    chat.entryColumn = ConsoleWhereX();
    chat.entryRow = ConsoleWhereY();
    chat.entryForeground = CurrentForeground();
    chat.entryBackground = CurrentBackground();
    chat.dropFileAnsi = DoorSession.ansiGraphics;
    SaveScreenRect(1, 1, 80, 25, chatScreenBuffer);
    if (DoorSession.ansiGraphics) {
        SplitScreenChat();
    } else if (DetectAnsi()) {
        // The terminal answered the probe: let cursor moves and colours act
        // for the chat so that the split screen can form.
        DoorSession.ansiGraphics = true;
        SplitScreenChat();
    } else {
        LineModeChat();
    }
}
