// What the text drop-file readers share: a format's names and message
// texts, the open and close with their failure messages, and the three line
// operations (string, number, skip) on the one drop file being read.
#pragma once
#include "platform/dos/dos.h"
#include "platform/pc/types.h"

namespace drop {

struct DropFormat {
    const char* testName;      // given to FileExists
    const char* openName;      // opened as the text file
    const char* notFound;      // suffix after "■ ERROR: " + directory
    const char* openSuffix;    // suffix after "■ ERROR opening file:  " + directory
    const char* readPrefix;    // the reading failure: prefix + directory + suffix
    const char* readSuffix;
};

extern TextFile dropFile;

PString InDropDir(const char* name);
// prefix + the upper-cased drop-file directory + suffix, then the program ends.
[[noreturn]] void DropFail(const char* prefix, const char* suffix);
void DropOpen(const DropFormat& format);
void DropClose(const DropFormat& format);
// The same for a file the BBS names in full, in dir rather than the drop-file
// directory: dir stands where the directory does, in the names and messages.
[[noreturn]] void DropFailIn(const PString& dir, const char* prefix, const char* suffix);
void DropOpenIn(const PString& dir, const DropFormat& format);
void DropCloseIn(const PString& dir, const DropFormat& format);

void LineString(PString& s);
LongInt LineNumber();
void LineSkip(int count);
// A number stored into a 16-bit field keeps its low 16 bits.
Integer Low16(LongInt n);
Integer LineNumber16();
bool LineEquals(const char* keyword);
// The digit of a COMn line; a shorter line or any other character gives 0.
Integer LinePort();

}  // namespace drop
