// Layer platform/dos: the DOS services. Uses platform/pc; reaches the Linux
// side only through platform/pc/machine.h.
//
// DOS services: text and record files with DOS semantics and I/O status,
// the command line, environment, programs, drives and directories, and the
// end of the program (exit handler chain, run-time error stop).
#pragma once
#include "platform/pc/types.h"

// ---- I/O status -----------------------------------------------------------
// DOS / run-time error numbers.
namespace ioerr {
constexpr Word FileNotFound = 2, PathNotFound = 3, AccessDenied = 5;
constexpr Word DiskRead = 100, FileNotOpen = 103, InvalidNumber = 106;
}  // namespace ioerr

// The pending code (0 none), cleared by reading it.
Word IoStatus();
// Leaves code pending unless one already is.
void IoSetError(Word code);
// "Tested at once": a pending code is a run-time error stop.
void IoCheck();

// ---- Where the files are ------------------------------------------------------
// Every text and record file goes through one store: the host's files by
// default, or files held as bytes in memory (tests, fuzz targets). A store
// never blocks: a file that cannot be read at once (a FIFO, a terminal)
// fails to open, and a read that would wait fails as a disk read error.
struct DosFileStore {
    virtual ~DosFileStore() = default;
    // A handle (>= 0), or -1 with the DOS error (2, 3 or 5) in error.
    virtual int Open(const PString& dosName, bool write, Word& error) = 0;
    // Up to n bytes: the count read, 0 at the end, -1 when the read failed.
    virtual long Read(int handle, Byte* buffer, size_t n) = 0;
    virtual bool Seek(int handle, uint32_t position) = 0;
    virtual bool Close(int handle) = 0;
};
// nullptr: the host's files.
void DosSetFileStore(DosFileStore* store);
DosFileStore& DosHostFiles();

// ---- Text files (read only) ------------------------------------------------
struct TextFile {
    int fd = -1;  // the store's handle
    bool isOpen = false;
    bool atEnd = false;  // Ctrl-Z or physical end seen
    int bufPos = 0, bufLen = 0;
    Byte buffer[512];
};

// Opens for reading; on failure leaves 2, 3 or 5 pending.
void TextOpen(TextFile& f, const PString& dosName);
void TextClose(TextFile& f);
void ReadString(TextFile& f, PString& s);
LongInt ReadNumber(TextFile& f);
// The same for a count that a package may write with a decimal fraction
// ("15201.00"): digits after one '.' are dropped.
LongInt ReadWholeNumber(TextFile& f);
void SkipLine(TextFile& f);
// A line of a file that may end its lines with LF alone, as files written on
// Unix do: the characters up to CR or LF, at most 255 kept, then the rest of
// the line and its end (CR, CR LF or LF) are passed over.
void ReadAnyLine(TextFile& f, PString& s);
// True when nothing is left to read (the physical end or a Ctrl-Z), or the
// file is not open.
bool TextEof(TextFile& f);

// ---- Record files (read and write access) ---------------------------------
struct RecordFile {
    int fd = -1;  // the store's handle
    bool isOpen = false;
    Word recordSize = 0;
};
void RecordOpen(RecordFile& f, const PString& dosName, Word recordSize);
void RecordSeek(RecordFile& f, LongInt record);
void RecordRead(RecordFile& f, void* buffer);
void RecordClose(RecordFile& f);

// The platform notes each file open's result (error 0: it opened), so that
// a run-time error stop can name the file that would not open.
void DosNoteOpen(const PString& dosName, Word error);

// DOS name -> host path: '\' or '/' separate, a drive letter is the host
// root, components matched without regard to case (exact match first).
// Returns false when the path is too long. out must hold 4096 bytes.
bool DosMapPath(const PString& dosName, char* out);

// ---- String to number --------------------------------------------------------
// Leading blanks skipped, then [+|-]digits or $hex within 32 bits; anything
// else (trailing blanks included) or empty gives 0. ok tells which.
LongInt StringToNumber(const PString& s, bool* ok = nullptr);

// ---- Command line and environment ----------------------------------------
void DosSetCommandLine(int argc, const char* const* argv);
Integer ArgCount();
void Arg(Integer n, PString& out);
void GetEnv(const char* name, PString& out);

// ---- Programs ---------------------------------------------------------------
// Runs the program directly (no shell): the tail, cut at 126 characters, is
// split into arguments at blanks. The name is looked up like a file name,
// never on PATH. Failure to run is not reported.
void RunProgram(const PString& path, const PString& tail);
void SwapVectors();
// Last RunProgram's result, for tests and benchmarks: -1 when it could not run.
int DosLastProgramStatus();

// While a program runs, the serial layer may hand it the caller's line.
struct ProgramLineHook {
    virtual ~ProgramLineHook() = default;
    // Descriptors for the child's stdin/stdout, or false to leave them.
    virtual bool Acquire(const char* hostPath, int& inFd, int& outFd) = 0;
    virtual void Release() = 0;
};
void DosSetProgramLineHook(ProgramLineHook* hook);
ProgramLineHook* DosGetProgramLineHook();

// ---- Drives and directories ---------------------------------------------
Byte DosGetDrive();            // 0 = A
void DosSetDrive(Byte drive);
void DosGetDir(Byte drive, PString& out);  // full path with drive letter
void DosChDir(const PString& dir);         // failure left pending

// ---- Program end ------------------------------------------------------------
// The exit handler chain: the handler installed last runs first; a handler
// takes itself out by putting back the value it found.
using ExitProcType = void (*)();
extern ExitProcType ExitProc;

[[noreturn]] void EndProgram(Integer code);
// What ended the call. Every one of them ends with exit code 0; under
// DOOR_EXIT_STATUS=distinct each has its own (DosEndCode), and a signal's is
// 128 plus its number.
enum class EndKind : Byte {
    Normal, StartupError, LineError, DriverMissing, DriverFailed,
    CarrierLost, Inactivity, TimeLimit, SysopEnd, Signal
};
Integer DosEndCode(EndKind kind);
// Notes the kind for the exit code (the caller logs its own end line).
void DosNoteEnd(EndKind kind);
// Logs "end: " and what ended the call (detail after it, when given), then
// EndProgram(0). A carrier lost on a line that could never be opened is a
// line error, said with the reason.
[[noreturn]] void EndProgramAs(EndKind kind, const char* detail = nullptr);
// A line that could not be opened: its description and why, for the end line.
void DosNoteLineFailure(const char* text);
// True from EndProgram's start until the program is gone.
bool ProgramEnding();
// Shows "^C" CR LF and ends with 255 when a break is latched; ends with 0
// through the normal end when a hang-up or termination is.
void ConsoleCheckBreak();
// Run-time error stop: exit handler, then "Runtime error NNN at SSSS:OOOO."
[[noreturn]] void RunError(Word code);

// The process's last step, replaceable in tests (which throw instead).
struct ProgramTerminator {
    virtual ~ProgramTerminator() = default;
    [[noreturn]] virtual void Terminate(int exitCode) = 0;
};
void DosSetTerminator(ProgramTerminator* t);  // nullptr: the real exit
// Where the run-time error report goes; -1: standard output.
void DosSetReportFd(int fd);
