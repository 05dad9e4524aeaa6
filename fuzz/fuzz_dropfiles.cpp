// libFuzzer target: one input is written as each of the drop files
// (for PCB, the input is PCBOARD.SYS and its bytes from offset 128 on are
// USERS) and every reader runs on it; TrimBlanks runs on its first 255
// bytes. A reader's program end is caught; every field must stay within
// what its format can give.
//
//   cmake -S . -B build-fuzz-drop -DCMAKE_CXX_COMPILER=clang++ -DQMG_FUZZ=ON \
//     -DQMG_SANITIZE=address,undefined
//   cmake --build build-fuzz-drop --target fuzz_dropfiles
//   build-fuzz-drop/fuzz_dropfiles -max_len=4096 CORPUS
// with CORPUS seeded from the example drop files (PCBOARD.SYS followed by USERS).
// The files are the input's bytes in memory: no system call per input.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "framework/reset.h"
#include "framework/dropfiles.h"
#include "session/session.h"
#include "platform/dos/dos.h"
#include "platform/dos/memory_files.h"
#include "platform/pc/video.h"

namespace {

struct ProgramEnd {
    int code;
};

struct ThrowingTerminator : ProgramTerminator {
    [[noreturn]] void Terminate(int exitCode) override { throw ProgramEnd{exitCode}; }
} terminator;

const char kDropDir[] = "C:\\DROP\\";
MemoryFileStore files;

void Check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "field out of range: %s\n", what);
        std::abort();
    }
}

// Booleans read through their bytes: anything but 0 or 1 is a fault.
bool IsBool(const bool& b) {
    unsigned char byte;
    std::memcpy(&byte, &b, 1);
    return byte <= 1;
}

bool HasOuterBlank(const PString& s) { return s.length > 0 && (s[0] == ' ' || s[s.length - 1] == ' '); }

// Runs one reader from the load-time state; true when it returned.
bool Run(void (*reader)()) {
    DoorReset();
    PStrSet(DoorSession.dropFileDir, kDropDir);
    bool returned = true;
    try {
        reader();
    } catch (const ProgramEnd& end) {
        Check(end.code == 0, "exit code");
        returned = false;
    }
    Check(IoStatus() == 0, "no status left pending");
    Check(files.OpenCount() == 0, "every file closed");
    const DoorSessionRecord& d = DoorSession;
    Check(IsBool(d.ansiGraphics) && IsBool(d.errorCorrecting), "booleans");
    return returned;
}

const char* const kDropNames[] = {"DOOR.SYS",  "DORINFO1.DEF", "CALLINFO.BBS", "sfdoors.dat", "CHAIN.TXT",
                                  "TRIBBS.SYS", "PCBOARD.SYS",  "door32.sys",   "bbsdev.drp"};

void PutDropFile(const char* name, const uint8_t* data, size_t size) {
    char path[64];
    std::snprintf(path, sizeof path, "%s%s", kDropDir, name);
    files.Put(path, data, size);
}

bool PortDigit(Integer port) { return port >= 0 && port <= 9; }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    DosSetFileStore(&files);
    DosSetTerminator(&terminator);
    ExitProc = nullptr;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    for (const char* name : kDropNames) PutDropFile(name, data, size);
    PutDropFile("USERS", data + (size > 128 ? 128 : size), size > 128 ? size - 128 : 0);

    const DoorSessionRecord& d = DoorSession;
    Run(ReadDoorSys);
    Check(PortDigit(d.comPort), "DOOR.SYS port");
    Check(d.comPort != 0 || d.baudRate == 0, "DOOR.SYS local rate");

    Run(ReadDorinfoDef);
    Check(PortDigit(d.comPort), "DORINFO1.DEF port");
    Check(d.userName.length >= 1 && PStrEquals(d.userAlias, d.userName), "DORINFO1.DEF name");

    Run(ReadCallinfoBbs);
    Check(PortDigit(d.comPort), "CALLINFO.BBS port");
    Check(d.baudRate == 0 || d.baudRate == 300 || d.baudRate == 1200 || d.baudRate == 2400 ||
              d.baudRate == 9600 || d.baudRate == 19200,
          "CALLINFO.BBS rate");

    Run(ReadSfdoorsDat);
    Check(PStrEquals(d.userAlias, d.userName), "SFDOORS.DAT alias");
    Run(ReadChainTxt);
    Run(ReadTribbsSys);

    // Never a caller without a rate, nor a local one with one.
    if (Run(ReadDoor32Sys)) {
        Check(d.comPort == 0 || d.comPort == 1, "DOOR32.SYS port");
        Check((d.comPort == 0) == (d.baudRate == 0), "DOOR32.SYS rate");
    }

    if (Run(ReadBbsdevDrp)) {
        Check(d.comPort == 0 || d.comPort == 1, "BBSDEV.DRP port");
        Check((d.comPort == 0) == (d.baudRate == 0), "BBSDEV.DRP rate");
        Check(PStrEquals(d.userAlias, d.userName), "BBSDEV.DRP alias");
    }

    if (Run(ReadPcboardSys)) {
        Check(size >= 128 && size - 128 >= 400, "PCBOARD.SYS read without its records");
        Check(d.nodeNumber >= 0 && d.nodeNumber <= 255, "PCBOARD.SYS node");
        Check(d.securityLevel >= 0 && d.securityLevel <= 255, "USERS security");
        Check(d.comPort >= -48 && d.comPort <= 207, "PCBOARD.SYS port");
        Check(d.comPort == data[125] - 48, "PCBOARD.SYS port byte");
        Check(d.userName.length <= 25 && d.userLocation.length <= 24 && d.userPhone.length <= 13,
              "chars field widths");
        Check(!HasOuterBlank(d.userName) && !HasOuterBlank(d.userLocation) && !HasOuterBlank(d.userPhone),
              "trimmed");
    }

    PString s;
    PStrSetN(s, reinterpret_cast<const char*>(data), size < 255 ? size : 255);
    PString before = s;
    TrimBlanks(s);
    Check(!HasOuterBlank(s), "TrimBlanks ends");
    int lead = 0;
    while (lead < before.length && before[lead] == ' ') ++lead;
    Check(s.length <= before.length - lead && std::memcmp(s.chars, before.chars + lead, s.length) == 0,
          "TrimBlanks keeps the middle");
    return 0;
}
