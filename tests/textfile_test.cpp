// DOS text and record files as tables: bytes on disk, a script of reads,
// and what each read gave, with the pending I/O status where it matters.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/dos/memory_files.h"
#include "platform/host/host.h"

namespace {

std::string ToStd(const PString& s) { return std::string(s.chars, s.length); }

class TempDir {
public:
    TempDir() {
        char name[] = "/tmp/qmg-text-XXXXXX";
        path_ = mkdtemp(name);
    }
    ~TempDir() { std::system(("rm -rf " + path_).c_str()); }
    std::string Write(const std::string& name, const std::string& bytes) const {
        std::string p = path_ + "/" + name;
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Script letters: S ReadString, N ReadNumber, K SkipLine, L string + skip,
// M number + skip, A ReadAnyLine, C close, ? take the I/O status. Each read leaves its
// result in the transcript; ? leaves "?code".
std::vector<std::string> RunScript(const std::string& path, const std::string& script) {
    std::vector<std::string> out;
    TextFile f;
    IoStatus();
    TextOpen(f, PStr(path.c_str()));
    if (Word e = IoStatus()) return {"open failed " + std::to_string(e)};
    PString s;
    for (char op : script) {
        switch (op) {
            case 'S': ReadString(f, s); out.push_back(ToStd(s)); break;
            case 'L': ReadString(f, s); SkipLine(f); out.push_back(ToStd(s)); break;
            case 'N': out.push_back(std::to_string(ReadNumber(f))); break;
            case 'M': out.push_back(std::to_string(ReadNumber(f))); SkipLine(f); break;
            case 'K': SkipLine(f); break;
            case 'A': ReadAnyLine(f, s); out.push_back(ToStd(s)); break;
            case 'C': TextClose(f); break;
            case '?': out.push_back("?" + std::to_string(IoStatus())); break;
        }
    }
    if (f.isOpen) TextClose(f);
    IoStatus();
    return out;
}

struct TextCase {
    const char* what;
    std::string bytes;
    const char* script;
    std::vector<std::string> expect;
};

const std::string k300(300, 'x');
const std::string k255(255, 'x');

const TextCase kTextCases[] = {
    // Line ends.
    {"CR LF ends a line", "ab\r\ncd\r\n", "LL?", {"ab", "cd", "?0"}},
    {"CR alone ends a line", "ab\rcd\r", "LL", {"ab", "cd"}},
    {"a lone LF ends a line too", "ab\ncd\r\nef", "LLL", {"ab", "cd", "ef"}},
    {"an LF-only file reads line by line", "a\nb\nc\n", "LLLL", {"a", "b", "c", ""}},
    {"only one LF after CR belongs to the line end", "ab\r\n\ncd", "LLL", {"ab", "", "cd"}},
    {"LF CR is two line ends", "ab\n\rcd", "LLL", {"ab", "", "cd"}},
    {"CR CR is an empty line", "a\r\rb", "LLL", {"a", "", "b"}},
    {"ReadString leaves the CR unread", "ab\r\ncd", "SSKS", {"ab", "", "cd"}},
    {"last line without a line end", "ab\r\ncd", "LLL", {"ab", "cd", ""}},
    // End of file.
    {"Ctrl-Z ends the file", "ab\x1a\r\ncd\r\n", "LL?", {"ab", "", "?0"}},
    {"Ctrl-Z inside a line; SkipLine stops there", "ab\x1a" "cd\r\nef", "SKS", {"ab", ""}},
    {"reading past the end is no error", "", "LMLKN?", {"", "0", "", "0", "?0"}},
    {"number after Ctrl-Z is 0 without error", "1\x1a 2", "MM?", {"1", "0", "?0"}},
    // The 255 cut.
    {"a long line gives its first 255 characters", k300 + "\r\nnext", "LL", {k255, "next"}},
    {"the rest of a long line stays for the next read", k300 + "\r\n", "SS", {k255, std::string(45, 'x')}},
    {"exactly 255 characters", k255 + "\r\nnext", "LL", {k255, "next"}},
    // Number tokens.
    {"plain number", "42\r\n", "M?", {"42", "?0"}},
    {"blanks before, rest of line skipped", "  +17  rest\r\n5", "MM", {"17", "5"}},
    {"negative", "-5", "N", {"-5"}},
    {"hexadecimal", "$FF $ff $7fffffff", "NNN", {"255", "255", "2147483647"}},
    {"hexadecimal is the 32-bit pattern", "$FFFFFFFF -$10", "NN?", {"-1", "-16", "?0"}},
    {"32-bit limits", "2147483647 -2147483648", "NN?", {"2147483647", "-2147483648", "?0"}},
    {"empty lines and tabs before a number", "\r\n\r\n\t 7\r\n8", "MM", {"7", "8"}},
    {"the character after a token stays unread", "12\tab\r\ncd", "NS", {"12", "\tab"}},
    {"only the first 32 characters of a token count",
     std::string(31, '0') + "12", "N?", {"1", "?0"}},
    {"a long run of zeros is 0", std::string(40, '0') + "5", "N?", {"0", "?0"}},
    {"no token before the end of the file", " \r\n \t\r\n", "N?", {"0", "?0"}},
    // Invalid tokens: 0 and error 106.
    {"out of range", "2147483648", "N?", {"0", "?106"}},
    {"below range", "-2147483649", "N?", {"0", "?106"}},
    {"hex out of range", "$100000000", "N?", {"0", "?106"}},
    {"decimal point", "1.5", "N?", {"0", "?106"}},
    {"a word", "N/A", "N?", {"0", "?106"}},
    {"a sign alone", "+", "N?", {"0", "?106"}},
    {"a dollar alone", "$", "N?", {"0", "?106"}},
    {"not a hex digit", "$1G", "N?", {"0", "?106"}},
    {"digits then letters", "12abc", "N?", {"0", "?106"}},
    // The pending error.
    {"while an error is pending every read does nothing", "x\r\nabc\r\n5\r\n", "MLM?",
     {"0", "", "0", "?106"}},
    {"a skip passes nothing while an error is pending", "x\r\nabc\r\ndef", "NKK?LL",
     {"0", "?106", "", "abc"}},
    {"IoStatus clears the code", "x", "N??", {"0", "?106", "?0"}},
    {"a close keeps the pending code", "x", "NC?", {"0", "?106"}},
    {"closing a closed file is 103", "a", "CC?", {"?103"}},
    {"reading a closed file is 103", "a", "CS?", {"", "?103"}},
};

TEST(TextFile, ReadsAsDosDoes) {
    TempDir dir;
    for (const TextCase& c : kTextCases) {
        std::string path = dir.Write("t.txt", c.bytes);
        EXPECT_EQ(RunScript(path, c.script), c.expect) << c.what;
    }
}

TEST(TextFile, OpenFailuresGiveDosCodes) {
    TempDir dir;
    dir.Write("ro.txt", "a\r\n");
    chmod((dir.path() + "/ro.txt").c_str(), 0444);
    mkdir((dir.path() + "/sub").c_str(), 0755);
    struct {
        std::string name;
        Word code;
    } cases[] = {
        {dir.path() + "/missing.txt", ioerr::FileNotFound},
        {dir.path() + "/nodir/missing.txt", ioerr::PathNotFound},
        {dir.path() + "/sub", ioerr::AccessDenied},
        {dir.path() + "/ro.txt", 0},  // read-only is fine for reading
        {"", ioerr::FileNotFound},
    };
    for (const auto& c : cases) {
        TextFile f;
        IoStatus();
        TextOpen(f, PStr(c.name.c_str()));
        EXPECT_EQ(IoStatus(), c.code) << c.name;
        if (f.isOpen) TextClose(f);
    }
}

TEST(TextFile, NamesMatchWithoutRegardToCase) {
    TempDir dir;
    mkdir((dir.path() + "/Node1").c_str(), 0755);
    dir.Write("Node1/Door.Sys", "COM1:\r\n");
    // DOS form: backslashes, a drive letter for the host root, any case.
    std::string dos = "C:" + dir.path() + "\\NODE1\\door.sys";
    for (char& ch : dos) {
        if (ch == '/') ch = '\\';
    }
    EXPECT_EQ(RunScript(dos, "L"), std::vector<std::string>{"COM1:"});

    char mapped[4096];
    ASSERT_TRUE(DosMapPath(PStr(dos.c_str()), mapped));
    EXPECT_EQ(std::string(mapped), dir.path() + "/Node1/Door.Sys");
    // A name found nowhere maps to itself, so opening it says "not found".
    ASSERT_TRUE(DosMapPath(PStr((dir.path() + "\\node1\\CHAIN.TXT").c_str()), mapped));
    EXPECT_EQ(std::string(mapped), dir.path() + "/Node1/CHAIN.TXT");
}

// A directory too large for one read of its entries: the name that differs
// only in case is found wherever it stands among them.
TEST(TextFile, NamesMatchWithoutRegardToCaseInALargeDirectory) {
    TempDir dir;
    for (int i = 0; i < 300; ++i) dir.Write("entry-with-a-long-name-" + std::to_string(i) + ".txt", "x\r\n");
    dir.Write("Wanted.Txt", "found\r\n");
    char mapped[4096];
    ASSERT_TRUE(DosMapPath(PStr((dir.path() + "\\WANTED.TXT").c_str()), mapped));
    EXPECT_EQ(std::string(mapped), dir.path() + "/Wanted.Txt");
    ASSERT_TRUE(DosMapPath(PStr((dir.path() + "\\ENTRY-WITH-A-LONG-NAME-299.TXT").c_str()), mapped));
    EXPECT_EQ(std::string(mapped), dir.path() + "/entry-with-a-long-name-299.txt");
    ASSERT_TRUE(DosMapPath(PStr((dir.path() + "\\MISSING.TXT").c_str()), mapped));
    EXPECT_EQ(std::string(mapped), dir.path() + "/MISSING.TXT");
}

TEST(StringToNumber, FollowsTheTokenRules) {
    struct {
        const char* text;
        LongInt value;
        bool ok;
    } cases[] = {
        {"12", 12, true},       {"  12", 12, true},     {"12 ", 0, false},     {"", 0, false},
        {"   ", 0, false},      {"+7", 7, true},        {"-7", -7, true},      {"$1F", 31, true},
        {"$", 0, false},        {"abc", 0, false},      {"\t5", 0, false},     {"2400", 2400, true},
        {"Local", 0, false},    {"-2147483648", -2147483647 - 1, true},        {"4294967296", 0, false},
    };
    for (const auto& c : cases) {
        bool ok = !c.ok;
        EXPECT_EQ(StringToNumber(PStr(c.text), &ok), c.value) << '"' << c.text << '"';
        EXPECT_EQ(ok, c.ok) << '"' << c.text << '"';
    }
}

// Record files: 4-byte records "AAAA", "BBBB", "CCCC" and a short tail "DD".
TEST(RecordFile, ReadsWholeRecordsOnly) {
    TempDir dir;
    std::string path = dir.Write("rec.dat", "AAAABBBBCCCCDD");
    struct {
        LongInt record;
        const char* bytes;  // what the buffer holds afterwards
        Word status;
    } cases[] = {
        {0, "AAAA", 0},
        {2, "CCCC", 0},
        {3, "????", ioerr::DiskRead},   // only "DD" there
        {4, "????", ioerr::DiskRead},   // past the end
        {-1, "????", ioerr::DiskRead},  // DOS: far beyond the end
    };
    for (const auto& c : cases) {
        RecordFile f;
        IoStatus();
        RecordOpen(f, PStr(path.c_str()), 4);
        ASSERT_EQ(IoStatus(), 0);
        char buffer[4] = {'?', '?', '?', '?'};
        RecordSeek(f, c.record);
        RecordRead(f, buffer);
        RecordClose(f);
        Word status = IoStatus();
        EXPECT_EQ(status, c.status) << "record " << c.record;
        if (status == 0) {
            EXPECT_EQ(std::string(buffer, 4), c.bytes) << "record " << c.record;
        }
    }
}

TEST(RecordFile, PendingErrorStopsLaterReads) {
    TempDir dir;
    std::string path = dir.Write("rec.dat", "AAAABB");
    RecordFile f;
    IoStatus();
    RecordOpen(f, PStr(path.c_str()), 4);
    char buffer[4];
    RecordRead(f, buffer);
    RecordRead(f, buffer);  // short: 100
    RecordSeek(f, 0);
    std::memcpy(buffer, "????", 4);
    RecordRead(f, buffer);  // does nothing while 100 is pending
    EXPECT_EQ(std::string(buffer, 4), "????");
    RecordClose(f);
    EXPECT_EQ(IoStatus(), ioerr::DiskRead);
    RecordClose(f);
    EXPECT_EQ(IoStatus(), ioerr::FileNotOpen);
}

TEST(RecordFile, OpensForWritingSoReadOnlyIsRefused) {
    TempDir dir;
    std::string ro = dir.Write("ro.dat", "AAAA");
    chmod(ro.c_str(), 0444);  // refused even for root, as DOS would
    mkdir((dir.path() + "/sub").c_str(), 0755);
    struct {
        std::string name;
        Word code;
    } cases[] = {
        {dir.Write("rw.dat", "AAAA"), 0},
        {ro, ioerr::AccessDenied},
        {dir.path() + "/sub", ioerr::AccessDenied},
        {dir.path() + "/missing.dat", ioerr::FileNotFound},
    };
    for (const auto& c : cases) {
        RecordFile f;
        IoStatus();
        RecordOpen(f, PStr(c.name.c_str()), 4);
        EXPECT_EQ(IoStatus(), c.code) << c.name;
        if (f.isOpen) RecordClose(f);
    }
}

// The same reads from bytes in memory: the store under the text file must
// not change what any read gives.
TEST(TextFile, ReadsTheSameFromMemory) {
    MemoryFileStore files;
    DosSetFileStore(&files);
    for (const TextCase& c : kTextCases) {
        files.Put("C:\\T.TXT", c.bytes.data(), c.bytes.size());
        EXPECT_EQ(RunScript("c:/t.txt", c.script), c.expect) << c.what;
        EXPECT_EQ(files.OpenCount(), 0) << c.what;
    }
    DosSetFileStore(nullptr);
}

// Lines that may end with LF alone, as files written on Unix do.
TEST(TextFile, ReadAnyLineEndsAtCrOrLf) {
    const std::string k240(240, 'b');
    const TextCase cases[] = {
        {"LF alone", "ab\ncd\n", "AAA?", {"ab", "cd", "", "?0"}},
        {"CR LF is one end", "ab\r\ncd\r\n", "AA", {"ab", "cd"}},
        {"CR alone", "ab\rcd", "AA", {"ab", "cd"}},
        {"LF CR is two ends", "ab\n\rcd", "AAA", {"ab", "", "cd"}},
        {"empty lines", "\n\nx", "AAA", {"", "", "x"}},
        {"a 240-character line, then the next", k240 + "\nJo Smith\n", "AA", {k240, "Jo Smith"}},
        {"a 300-character line is cut at 255, its rest passed over", k300 + "\nnext\r\n", "AA", {k255, "next"}},
        {"exactly 255, then the next", k255 + "\nnext", "AA", {k255, "next"}},
        {"Ctrl-Z ends the file", "ab\x1a\ncd", "AA", {"ab", ""}},
        {"nothing is read while an error is pending", "x\nab\n", "NA?", {"0", "", "?106"}},
    };
    TempDir dir;
    for (const TextCase& c : cases) {
        std::string path = dir.Write("t.txt", c.bytes);
        EXPECT_EQ(RunScript(path, c.script), c.expect) << c.what;
    }
}

TEST(MemoryFiles, NamesReadOnlyAndHandles) {
    MemoryFileStore files;
    DosSetFileStore(&files);
    const std::string data = "AAAABBBB";
    files.Put("C:\\BBS\\Node1\\USERS", data.data(), data.size());
    files.Put("C:\\BBS\\RO.DAT", data.data(), data.size(), true);
    struct {
        const char* name;
        Word text, record;  // the status after opening as a text and as a record file
    } cases[] = {
        {"C:\\BBS\\Node1\\USERS", 0, 0},
        {"c:/bbs/node1/users", 0, 0},  // any case, either separator
        {"C:\\BBS\\NODE1\\USERS.", ioerr::FileNotFound, ioerr::FileNotFound},
        {"C:\\BBS\\RO.DAT", 0, ioerr::AccessDenied},
        {"", ioerr::FileNotFound, ioerr::FileNotFound},
    };
    for (const auto& c : cases) {
        TextFile t;
        RecordFile r;
        IoStatus();
        TextOpen(t, PStr(c.name));
        EXPECT_EQ(IoStatus(), c.text) << c.name;
        RecordOpen(r, PStr(c.name), 4);
        EXPECT_EQ(IoStatus(), c.record) << c.name;
        if (t.isOpen) TextClose(t);
        if (r.isOpen) RecordClose(r);
        EXPECT_EQ(files.OpenCount(), 0) << c.name;
    }
    // Two opens of one file keep their own positions.
    RecordFile a, b;
    RecordOpen(a, PStr("C:\\BBS\\NODE1\\USERS"), 4);
    RecordOpen(b, PStr("C:\\BBS\\NODE1\\USERS"), 4);
    char ra[4], rb[4];
    RecordSeek(a, 1);
    RecordRead(a, ra);
    RecordRead(b, rb);
    EXPECT_EQ(IoStatus(), 0);
    EXPECT_EQ(std::string(ra, 4), "BBBB");
    EXPECT_EQ(std::string(rb, 4), "AAAA");
    RecordRead(a, ra);  // past the end
    EXPECT_EQ(IoStatus(), ioerr::DiskRead);
    RecordClose(a);
    RecordClose(b);
    EXPECT_EQ(files.OpenCount(), 0);
    DosSetFileStore(nullptr);
}

// A FIFO or device that cannot be read at once fails to open (5) instead of
// holding the door in open() or in its first read.
TEST(TextFile, FilesThatWouldWaitFailAtOnce) {
    TempDir dir;
    std::string fifo = dir.path() + "/door.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    struct {
        const char* what;
        std::string name;
        Word text, record;
    } cases[] = {
        {"a FIFO nobody writes", fifo, ioerr::AccessDenied, ioerr::AccessDenied},
        {"/dev/null reads as an empty file", "/dev/null", 0, 0},
    };
    for (const auto& c : cases) {
        TextFile t;
        RecordFile r;
        IoStatus();
        TextOpen(t, PStr(c.name.c_str()));
        EXPECT_EQ(IoStatus(), c.text) << c.what;
        RecordOpen(r, PStr(c.name.c_str()), 4);
        EXPECT_EQ(IoStatus(), c.record) << c.what;
        if (t.isOpen) TextClose(t);
        if (r.isOpen) RecordClose(r);
    }
    // A writer that holds the FIFO open but has written nothing yet.
    int writer = open(fifo.c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(writer, 0);
    TextFile t;
    IoStatus();
    TextOpen(t, PStr(fifo.c_str()));
    EXPECT_EQ(IoStatus(), ioerr::AccessDenied);
    // Once there are bytes the FIFO reads like a file, and a read that
    // would wait for more ends it as a disk read error.
    ASSERT_EQ(write(writer, "ab\r\n", 4), 4);
    EXPECT_EQ(RunScript(fifo, "LL?"), (std::vector<std::string>{"ab", "", "?100"}));
    close(writer);
}

struct ProgramEnd {
    int code;
};
struct ThrowingEnd : ProgramTerminator {
    [[noreturn]] void Terminate(int exitCode) override { throw ProgramEnd{exitCode}; }
};

// A file that never ends (/dev/zero) cannot hold the door once an end
// signal or Ctrl-Break is latched: the read ends the program as a key read
// or console write would.
TEST(TextFile, EndSignalEndsAReadThatNeverEnds) {
    ThrowingEnd end;
    DosSetTerminator(&end);
    ExitProc = nullptr;
    struct {
        const char* what;
        volatile std::sig_atomic_t* latch;
        char op;  // K SkipLine, N ReadNumber, R a record read
        int code;
    } cases[] = {
        {"termination during a line skip", &endSignalPending, 'K', 0},
        {"termination during a number read", &endSignalPending, 'N', 0},
        {"termination during a record read", &endSignalPending, 'R', 0},
        {"Ctrl-Break during a line skip", &breakPending, 'K', 255},
    };
    for (const auto& c : cases) {
        TextFile t;
        RecordFile r;
        IoStatus();
        TextOpen(t, PStr("/dev/zero"));
        RecordOpen(r, PStr("/dev/zero"), 128);
        ASSERT_EQ(IoStatus(), 0) << c.what;
        PString s;
        ReadString(t, s);  // reads, and nothing is latched yet
        EXPECT_EQ(s.length, 255) << c.what;
        *c.latch = 1;
        int code = -1;
        try {
            char record[128];
            if (c.op == 'K') SkipLine(t);
            if (c.op == 'N') ReadNumber(t);
            if (c.op == 'R') RecordRead(r, record);
        } catch (const ProgramEnd& e) {
            code = e.code;
        }
        EXPECT_EQ(code, c.code) << c.what;
        EXPECT_EQ(endSignalPending | breakPending, 0) << c.what;
        TextClose(t);
        RecordClose(r);
        IoStatus();
    }
    DosSetTerminator(nullptr);
}

}  // namespace
