// libFuzzer target: the input as a configuration file read the way start-up
// reads one, and as a byte stream through the local ANSI interpreter in
// chunks. Bad bytes must never crash, the cursor must stay in the door's
// window, nothing may be written on the status rows, and the interpreter's
// sequence must always be a well-formed prefix. The configuration file is
// the input's bytes in memory.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "framework/reset.h"
#include "platform/dos/dos.h"
#include "platform/dos/memory_files.h"
#include "platform/pc/video.h"
#include "terminal/ansi.h"

namespace {

const char kPath[] = "C:\\BBS\\DOOR.CFG";
MemoryFileStore files;

void Fail(const char* what) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
}

void ReadAsConfiguration(const uint8_t* data, size_t size) {
    files.Put(kPath, data, size);
    IoStatus();
    TextFile f;
    TextOpen(f, PStr("c:/bbs/door.cfg"));
    if (IoStatus() != 0) Fail("cannot open the scratch file");
    PString s;
    for (int line = 1; line <= 4; ++line) {
        ReadString(f, s);
        SkipLine(f);
    }
    LongInt n = ReadNumber(f);
    SkipLine(f);
    Word status = IoStatus();
    if (status != 0 && status != ioerr::InvalidNumber) Fail("unexpected I/O status");
    if (status != 0 && n != 0) Fail("a failed number read gave a value");
    // The rest of the file line by line and number by number, as the
    // dialogue and the drop-file readers go on reading.
    for (int i = 0; i < 64 && !f.atEnd; ++i) {
        ReadString(f, s);
        SkipLine(f);
        ReadNumber(f);
        IoStatus();
    }
    TextClose(f);
    IoStatus();
    if (files.OpenCount() != 0) Fail("the file stayed open");
}

void CheckInterpreter() {
    ConsoleWindowRect w = ConsoleGetWindow();
    if (w.left != 1 || w.top != 1 || w.right != 80 || w.bottom != 23) Fail("window changed");
    if (ConsoleWhereX() < 1 || ConsoleWhereX() > 80) Fail("cursor column outside the window");
    if (ConsoleWhereY() < 1 || ConsoleWhereY() > 23) Fail("cursor row outside the window");
    int len = ansiSequence.length;
    if (len >= 1 && ansiSequence[0] != 27) Fail("sequence does not start with ESC");
    if (len >= 2 && ansiSequence[1] != '[') Fail("sequence's second byte is not [");
    for (int i = 2; i < len; ++i) {
        char c = ansiSequence[i];
        if (!(c >= '0' && c <= '9') && c != ';') Fail("sequence holds a non-parameter byte");
    }
    if (len >= 3 && !(ansiSequence[2] >= '0' && ansiSequence[2] <= '9'))
        Fail("parameters begin with something other than a digit");
    for (int i = 23 * 160; i < kVideoBytes; i += 2)
        if (VideoMemory[i] != 'S' || VideoMemory[i + 1] != 0x70) Fail("status rows written");
}

void FeedInterpreter(const uint8_t* data, size_t size) {
    DoorReset();
    for (int i = 23 * 160; i < kVideoBytes; i += 2) {
        VideoMemory[i] = 'S';
        VideoMemory[i + 1] = 0x70;
    }
    ConsoleWindow(1, 1, 80, 23);
    // The first byte picks the chunk size, so splits land everywhere.
    size_t chunk = size > 0 ? data[0] % 255 + 1 : 1;
    for (size_t pos = 0; pos < size; pos += chunk) {
        size_t n = size - pos < chunk ? size - pos : chunk;
        PString s;
        PStrSetN(s, reinterpret_cast<const char*>(data + pos), n);
        LocalAnsiWrite(s);
        CheckInterpreter();
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    DosSetFileStore(&files);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ReadAsConfiguration(data, size);
    FeedInterpreter(data, size);
    return 0;
}
