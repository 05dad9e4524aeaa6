// Test support: a door reset to its load-time state (DoorReset, the PC model
// included), with a fake clock, the keyboard queue as the only key source,
// and program ends turned into a ProgramExit exception carrying the exit code.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "platform/host/clock.h"
#include "platform/dos/dos.h"
#include "platform/pc/types.h"

struct ProgramExit {
    int code;
};

struct ThrowingTerminator : ProgramTerminator {
    [[noreturn]] void Terminate(int exitCode) override { throw ProgramExit{exitCode}; }
};

class DoorTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    FakeClock clock;
    ThrowingTerminator terminator;

    // Runs f and returns the exit code it ended the program with, or -1 if
    // it returned normally.
    template <typename F>
    int ExitCodeOf(F&& f) {
        try {
            f();
        } catch (const ProgramExit& e) {
            return e.code;
        }
        return -1;
    }
};

// Screen contents, 1-based whole-screen coordinates.
std::string ScreenRow(int row);                 // 80 raw CP437 bytes
std::string ScreenRowTrimmed(int row);          // without trailing blanks
Byte ScreenChar(int column, int row);
Byte ScreenAttr(int column, int row);
// Keys as the keyboard would give them.
void TypeKeys(const std::string& text);
// Sets the command line as a DOS tail ("door.cfg /L").
void SetCommandLine(const std::string& tail);
std::string ToStd(const PString& s);

// A scratch directory that the test works in: files written into it, the
// current directory moved into it while it lives, removed afterwards.
class DoorDir {
public:
    DoorDir();
    ~DoorDir();
    DoorDir(const DoorDir&) = delete;
    DoorDir& operator=(const DoorDir&) = delete;
    // Writes bytes to name; executable makes it a program (mode 0755).
    void Write(const std::string& name, const std::string& bytes, bool executable = false);
    std::string Read(const std::string& name) const;  // "" when missing
    bool Exists(const std::string& name) const;
    const std::string& path() const { return path_; }
    // The directory as DOS writes it: C:\tmp\qmg-...
    std::string DosPath() const;

private:
    std::string path_;
    std::string previous_;
};
