/*
 * Implements the shared test fixture and its helpers. SetUp plugs in the fake clock and the
 * throwing terminator and then resets the door; TearDown unplugs them, so no later test reaches a
 * destroyed fixture. The screen readers look directly into video memory, while keys and command
 * line enter through the same platform modules the door reads. DoorDir moves the process into a
 * temporary directory for its lifetime.
 */
#include "support/door_fixture.h"

#include <filesystem>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "framework/reset.h"
#include "platform/pc/keyboard.h"
#include "platform/pc/video.h"
#include "sysop/sysop.h"

void DoorTest::SetUp() {
    ClockSetDevice(&clock);
    clock.Set(12, 0, 0);
    DosSetTerminator(&terminator);
    SysopInstall();
    DoorReset();
}

void DoorTest::TearDown() {
    // A handler that a test left installed must not carry over into the next one.
    ExitProc = nullptr;
    DosSetTerminator(nullptr);
    DosSetReportFd(-1);
    ClockSetDevice(nullptr);
}

std::string ScreenRow(int row) {
    std::string s;
    for (int c = 1; c <= 80; ++c) s += static_cast<char>(ScreenChar(c, row));
    return s;
}

std::string ScreenRowTrimmed(int row) {
    std::string s = ScreenRow(row);
    // On a blank row the search returns npos, and npos + 1 wraps to 0, so the whole string is
    // erased.
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
}

// Each cell is a character byte followed by its attribute: column 40 of row 12 is at (11*80 +
// 39)*2 = 1838, its attribute at 1839.
Byte ScreenChar(int column, int row) { return VideoMemory[((row - 1) * 80 + column - 1) * 2]; }
Byte ScreenAttr(int column, int row) { return VideoMemory[((row - 1) * 80 + column - 1) * 2 + 1]; }

void TypeKeys(const std::string& text) {
    for (char c : text) KeyboardPushChar(static_cast<Byte>(c));
}

void SetCommandLine(const std::string& tail) {
    const char* argv[] = {"quillmarrowgate", tail.c_str()};
    DosSetCommandLine(2, argv);
}

std::string ToStd(const PString& s) { return std::string(s.chars, s.length); }

DoorDir::DoorDir() {
    char name[] = "/tmp/qmg-door-XXXXXX";
    if (!mkdtemp(name)) std::abort();
    path_ = name;
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd)) previous_ = cwd;
    if (chdir(path_.c_str()) != 0) std::abort();
}

DoorDir::~DoorDir() {
    // The old directory is restored first, so the process is not left standing in a removed one.
    if (!previous_.empty() && chdir(previous_.c_str()) != 0) std::abort();
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

void DoorDir::Write(const std::string& name, const std::string& bytes, bool executable) {
    std::string p = path_ + "/" + name;
    // The temporary stream closes at the end of this statement, so the file is complete before its
    // mode is set.
    std::ofstream(p, std::ios::binary) << bytes;
    chmod(p.c_str(), executable ? 0755 : 0644);
}

std::string DoorDir::Read(const std::string& name) const {
    std::ifstream in(path_ + "/" + name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool DoorDir::Exists(const std::string& name) const {
    return access((path_ + "/" + name).c_str(), F_OK) == 0;
}

std::string DoorDir::DosPath() const {
    std::string d = "C:" + path_;
    for (char& c : d)
        if (c == '/') c = '\\';
    return d;
}
