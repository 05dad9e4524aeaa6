// The PCBOARD.SYS reader: one 128-byte record (offsets from 0, integers
// little-endian, chars fields without a length byte) and the caller's
// 400-byte record in the BBS user file USERS, whose number it gives.
#include "framework/dropfiles.h"

#include "framework/drop_common.h"
#include "session/session.h"
#include "framework/startup.h"
#include "platform/dos/dos.h"

using drop::DropFail;
using drop::InDropDir;

namespace {

constexpr Word kPcboardSize = 128;
constexpr Word kUserSize = 400;

// Byte offsets in PCBOARD.SYS.
constexpr int kPcbErrorCorrecting = 10;  // "1"
constexpr int kPcbGraphics = 11;         // "Y"
constexpr int kPcbSpeed = 18, kPcbSpeedWidth = 5;
constexpr int kPcbUserRecord = 23;       // 16-bit, counted from 1
constexpr int kPcbName = 84, kPcbNameWidth = 25;
constexpr int kPcbMinutes = 109;         // 16-bit
constexpr int kPcbNode = 111;            // a number byte
constexpr int kPcbPort = 125;            // a digit character

// Byte offsets in a USERS record.
constexpr int kUserCity = 25, kUserCityWidth = 24;
constexpr int kUserPhone = 61, kUserPhoneWidth = 13;
constexpr int kUserSecurity = 107;       // a number byte

RecordFile pcbFile;
RecordFile usersFile;
Byte pcbRecord[kPcboardSize];
Byte userRecord[kUserSize];

Integer Int16At(const Byte* record, int offset) {
    return static_cast<Integer>(static_cast<Word>(record[offset] | record[offset + 1] << 8));
}

// A chars field: every byte a character (NUL included), then blanks trimmed.
void CharsAt(const Byte* record, int offset, int width, PString& out) {
    PStrSetN(out, reinterpret_cast<const char*>(record + offset), static_cast<size_t>(width));
    TrimBlanks(out);
}

}  // namespace

void TrimBlanks(PString& s) {
    int start = 0;
    while (start < s.length && s[start] == ' ') ++start;
    int end = s.length;
    while (end > start && s[end - 1] == ' ') --end;
    for (int i = start; i < end; ++i) s[i - start] = s[i];
    s.length = static_cast<Byte>(end - start);
}

void ReadPcboardSys() {
    DoorSessionRecord& d = DoorSession;
    // Both files are looked for before either is opened.
    if (!FileExists(InDropDir("pcboard.sys"))) DropFail("\xFE ERROR: ", "PCBOARD.SYS not found!");
    if (!FileExists(InDropDir("USERS"))) DropFail("\xFE ERROR: ", "USERS not found!");

    RecordOpen(pcbFile, InDropDir("pcboard.sys"), kPcboardSize);
    if (IoStatus() != 0) DropFail("\xFE ERROR opening file:  ", "PCBOARD.SYS!");
    RecordRead(pcbFile, pcbRecord);
    RecordClose(pcbFile);
    if (IoStatus() != 0) DropFail("\xFE ERROR reading from file: ", "PCBOARD.SYS!");

    RecordOpen(usersFile, InDropDir("users"), kUserSize);
    if (IoStatus() != 0) DropFail("\xFE ERROR opening file:  ", "USERS!");
    // Record n is at n - 1, formed in 16 bits: 0 and below (and -32768,
    // which wraps to 32767) land where no whole record can be read.
    auto index = static_cast<Integer>(Int16At(pcbRecord, kPcbUserRecord) - 1);
    RecordSeek(usersFile, index);
    RecordRead(usersFile, userRecord);
    RecordClose(usersFile);
    if (IoStatus() != 0) DropFail("\xFE ERROR reading from file: ", "USERS!");

    d.comPort = static_cast<Integer>(pcbRecord[kPcbPort] - 48);
    d.errorCorrecting = pcbRecord[kPcbErrorCorrecting] == '1';
    d.nodeNumber = pcbRecord[kPcbNode];
    PString speed;
    CharsAt(pcbRecord, kPcbSpeed, kPcbSpeedWidth, speed);
    d.baudRate = StringToNumber(speed);
    CharsAt(pcbRecord, kPcbName, kPcbNameWidth, d.userName);
    d.userAlias = d.userName;
    CharsAt(userRecord, kUserCity, kUserCityWidth, d.userLocation);
    d.ansiGraphics = pcbRecord[kPcbGraphics] == 'Y';
    d.securityLevel = userRecord[kUserSecurity];
    d.minutesAllowed = Int16At(pcbRecord, kPcbMinutes);
    CharsAt(userRecord, kUserPhone, kUserPhoneWidth, d.userPhone);
}
