// The drop-file readers: per format one table of edits to the example drop
// file (examples/dropfiles) against every session field the readers touch;
// then each failure message through DoorStartup, on the local screen, with
// its exit code; then the order of the messages that follow a read.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "framework/dropfiles.h"
#include "framework/session.h"
#include "framework/startup.h"
#include "platform/line_handle.h"
#include "platform/video.h"
#include "serial/com.h"
#include "support/door_fixture.h"

// ---- A sharing violation on demand -------------------------------------------
// DOS refuses to open a file another program holds; Linux never does. The
// test program's own open() stands in front of the C library's so that one
// chosen open of a drop file can fail after FileExists has found it.
namespace {
// Compared with the end of the path given to open(). It is cleared when the fault fires, so a test
// can tell from nullptr that the chosen file really was opened often enough.
const char* openFaultName = nullptr;  // host path suffix; nullptr: no fault
// With 1 here, the first matching open sees 1, passes and leaves 0; the second sees 0 and fails.
// Opens of other files do not count.
int openFaultSkip = 0;                // matching opens to let through first

bool EndsWith(const char* s, const char* suffix) {
    size_t n = std::strlen(s), m = std::strlen(suffix);
    // The length test comes first, since for a path shorter than the suffix s + n - m would point
    // before the string. Suffixes such as "/DOOR.SYS" carry the slash so that the whole file name
    // has to match.
    return n >= m && std::strcmp(s + n - m, suffix) == 0;
}
}  // namespace

// C linkage and the library's signature let calls to open() resolve to this definition. Apart from
// the one chosen fault it has to behave like the real function, because other code in the test
// program goes through it as well.
extern "C" int open(const char* path, int flags, ...) {
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list ap;
        va_start(ap, flags);
        mode = va_arg(ap, mode_t);
        va_end(ap);
    }
    // The order of the tests matters: the counter is decremented last, and only once a fault is
    // set and the name matches. Moving it forward would let unrelated opens use up the count.
    if (openFaultName && EndsWith(path, openFaultName) && openFaultSkip-- == 0) {
        // Makes the fault fire once. Later opens of the same name succeed again, and
        // EveryMessageExactly looks for this nullptr.
        openFaultName = nullptr;
        errno = EACCES;
        return -1;
    }
    // Goes straight to the kernel, because calling open() here would call this function again.
    // With AT_FDCWD a relative path starts at the current directory, as it does for open().
    return static_cast<int>(syscall(SYS_openat, AT_FDCWD, path, flags, mode));
}

namespace {

// ---- The fields the readers write ---------------------------------------------
struct Fields {
    // The order of the members is part of the contract: the expected values in the tables and
    // SessionFields fill this struct by position. Swapping two members of the same type would
    // compile and compare the wrong things.
    std::string userName, userAlias, userLocation, userPhone;
    int securityLevel = 0;
    int minutesAllowed = 60;
    bool ansiGraphics = true;
    long baudRate = 0;
    // Wide enough for the odd values some readers produce, such as -16 and 207 from PCBOARD.SYS or
    // 28800 from a TRIBBS.SYS whose lines have shifted.
    int comPort = 0;
    int nodeNumber = 1;
    bool errorCorrecting = false;
    // Compares all members, so a case also fails when a reader changes a field that the case does
    // not mention.
    bool operator==(const Fields&) const = default;
};

// GoogleTest uses this to print both sides of a failed comparison. Strings are quoted and bytes
// outside 32 to 126 escaped, so that trailing blanks and NUL padding show up in the output.
std::ostream& operator<<(std::ostream& os, const Fields& f) {
    auto q = [](const std::string& s) {
        std::string out = "\"";
        // The loop variable is unsigned on purpose: a plain char may be negative for bytes from
        // 128 up, and would then be widened to something like FFFFFFFE where FE is wanted.
        for (unsigned char c : s) {
            if (c >= 32 && c < 127) {
                out += static_cast<char>(c);
            } else {
                char hex[8];
                std::snprintf(hex, sizeof hex, "\\x%02X", c);
                out += hex;
            }
        }
        return out + "\"";
    };
    return os << "{name " << q(f.userName) << ", alias " << q(f.userAlias) << ", location "
              << q(f.userLocation) << ", phone " << q(f.userPhone) << ", security "
              << f.securityLevel << ", minutes " << f.minutesAllowed << ", ansi "
              << f.ansiGraphics << ", baud " << f.baudRate << ", com " << f.comPort << ", node "
              << f.nodeNumber << ", errorCorrecting " << f.errorCorrecting << "}";
}

// Takes a snapshot in the member order of Fields. The tests call it after the reader has returned
// or halted, so it also shows what a failed read left behind.
Fields SessionFields() {
    const DoorSessionRecord& d = DoorSession;
    return {ToStd(d.userName),  ToStd(d.userAlias), ToStd(d.userLocation), ToStd(d.userPhone),
            d.securityLevel,    d.minutesAllowed,   d.ansiGraphics,        d.baudRate,
            d.comPort,          d.nodeNumber,       d.errorCorrecting};
}

// Changes a to z only; digits, the colon, backslashes and the hyphen stay. The tests use it to
// build the directory as the messages show it, in capitals.
std::string Upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return s;
}

// Opened as binary so that CR LF and Ctrl-Z come through unchanged. A file that cannot be opened
// gives an empty string and no error, so callers have to check the result, as RunTable does
// through its fixture lines and PcboardTest through the sizes.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
    // The stream is a temporary that is closed at the end of the statement, so the bytes are in
    // the file before the reader under test opens it. Errors are not reported here.
    std::ofstream(path, std::ios::binary) << bytes;
}

// The example drop file of a format as its lines.
std::vector<std::string> FixtureLines(const std::string& relative) {
    std::string text = ReadFile(std::string(QMG_SOURCE_DIR) + "/examples/dropfiles/" + relative);
    std::vector<std::string> lines;
    size_t start = 0;
    // Only text closed by CR LF becomes a line: "A\r\nB" gives just "A", and a fixture with bare
    // LFs gives no lines at all. An empty line between two line ends is kept, because the line
    // numbers in the tables depend on it.
    for (size_t crlf; (crlf = text.find("\r\n", start)) != std::string::npos; start = crlf + 2)
        lines.push_back(text.substr(start, crlf - start));
    return lines;
}

// ---- A drop-file directory per case ---------------------------------------------
class DropTest : public DoorTest {
protected:
    void SetUp() override {
        DoorTest::SetUp();
        // Must be a writable array, since mkdtemp replaces the X characters in place. The name it
        // makes can mix upper and lower case, which is what makes the lower-cased dos_ differ from
        // the path on disk.
        char name[] = "/tmp/qmgdrop-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        root_ = name;
    }
    void TearDown() override {
        // A fault that never fired would otherwise carry over into the next test and fail an open
        // there.
        openFaultName = nullptr;
        // Write permission is given back before the removal, so nothing a case has made read-only
        // can keep the tree from being deleted.
        std::system(("chmod -R u+w " + root_ + " && rm -rf " + root_).c_str());
        DoorTest::TearDown();
    }

    // A fresh, empty directory; returns its host path and sets dos_ to its
    // DOS form in lower case ("c:\tmp\qmgdrop-ab12cd\c3\"), which only the
    // case-insensitive lookup finds.
    std::string NewDir() {
        // The counter is raised first, so the directories are c1, c2 and so on. Each case gets its
        // own, and no drop file of an earlier case can be found by mistake.
        std::string host = root_ + "/c" + std::to_string(++count_);
        mkdir(host.c_str(), 0755);
        dos_ = "c:";
        for (char c : host) dos_ += c == '/' ? '\\' : static_cast<char>(std::tolower(c));
        // The closing backslash matters, because the file name follows the directory directly in
        // the messages: dos_ + "DOOR.SYS not found!".
        dos_ += '\\';
        return host;
    }

    // Back to the load-time state before each case of a table.
    void FreshDoor() {
        // The directory is stored last, after the session reset, so that the reset cannot undo it.
        // NewDir has to run before this, because dos_ still names the previous case's directory
        // until then.
        DoorSessionReset();
        ConsoleReset();
        IoStatus();
        PStrSet(DoorSession.dropFileDir, dos_.c_str());
    }

    // The first screen row that is not blank.
    std::string Message() {
        // Screen rows count from 1 to 25. An empty result means that the whole screen is blank,
        // which the tables take as proof that the reader reported nothing.
        for (int row = 1; row <= 25; ++row)
            if (!ScreenRowTrimmed(row).empty()) return ScreenRowTrimmed(row);
        return "";
    }

    std::string root_;
    // Follows the latest NewDir call, so expected messages have to be built from it after the
    // directory of the case has been made, not in advance.
    std::string dos_;
    int count_ = 0;
};

// ---- Text readers: one table per format -------------------------------------------
struct TextCase {
    const char* what;
    // Line numbers start at 1, as the case names use them. A number past the end lengthens the
    // file, with empty lines filling the gap.
    std::map<int, std::string> set = {};  // line number -> new content
    int keep = 0;                     // keep only the first lines (0: all)
    const char* eol = "\r\n";
    // Receives a copy of the format's expected fields and changes what this case does differently;
    // without it the unchanged fixture's values are expected.
    std::function<void(Fields&)> expect = nullptr;
    bool readFailure = false;         // ends with the reading failure
    // Runs between the reset and the reader. Cases use it to put a value in a field beforehand,
    // which shows whether the reader overwrites that field or leaves it alone.
    std::function<void()> before = nullptr;
};

struct TextFormat {
    const char* fixture;    // under examples/dropfiles
    const char* fileName;   // as the BBS names it on disk
    void (*reader)();
    // The base for every case of the format. A case that cuts the file short has to blank the
    // later fields itself.
    Fields expected;        // what the unchanged fixture gives
};

class TextReaderTest : public DropTest {
protected:
    // Builds each case's file from the fixture's lines, runs the reader on it in a fresh
    // directory, then checks the fields, the exit code and the screen. A failed check does not
    // stop the table, so one run shows all the cases that are wrong.
    void RunTable(const TextFormat& format, const std::vector<TextCase>& cases) {
        std::vector<std::string> fixture = FixtureLines(format.fixture);
        ASSERT_FALSE(fixture.empty()) << format.fixture;
        for (const TextCase& c : cases) {
            std::vector<std::string> lines = fixture;
            for (const auto& [n, text] : c.set) {
                if (static_cast<size_t>(n) > lines.size()) lines.resize(n);
                lines[n - 1] = text;
            }
            // Comes after the edits, so an edit beyond the kept part is cut off again.
            if (c.keep) lines.resize(c.keep);
            std::string bytes;
            // The last line gets its line end too, so a shortened file ends cleanly after a whole
            // line and not in the middle of one.
            for (const std::string& l : lines) bytes += l + c.eol;

            std::string dir = NewDir();
            WriteFile(dir + "/" + format.fileName, bytes);
            FreshDoor();
            if (c.before) c.before();
            // The result is -1 when the reader returns and the exit code when it halts. A reading
            // failure halts with code 0, so 0 does not mean success here.
            int code = ExitCodeOf(format.reader);

            Fields want = format.expected;
            if (c.expect) c.expect(want);
            EXPECT_EQ(SessionFields(), want) << format.fileName << ": " << c.what;
            EXPECT_EQ(code, c.readFailure ? 0 : -1) << format.fileName << ": " << c.what;
            if (c.readFailure) {
                // Only the directory is looked for, because the wording differs between formats.
                // EveryMessageExactly compares the full text.
                EXPECT_NE(Message().find(Upper(dos_)), std::string::npos) << c.what;
            } else {
                EXPECT_EQ(Message(), "") << format.fileName << ": " << c.what;
            }
        }
    }
};

// A name of 300 characters has to come out as its first 255, the most a string of the session
// holds. k255 is that expected result.
const std::string k300(300, 'A');
const std::string k255(255, 'A');

TEST_F(TextReaderTest, DoorSys) {
    TextFormat format = {"gap/DOOR.SYS", "DOOR.SYS", ReadDoorSys, {}};
    // The values follow the order of Fields: name, alias, location, phone, security, minutes,
    // ANSI, rate, port, node, error correction.
    format.expected = {"GRACE HOPPER", "Amazing Grace", "ARLINGTON, VA", "703-555-0142", 110, 45, true,
                       38400, 2, 3, true};
    auto blankAfterLine = [](Fields& f, int line) {
        // What a file that ends after the given line leaves.
        if (line < 10) f.userName = "";
        if (line < 11) f.userLocation = "";
        if (line < 12) f.userPhone = "";
        if (line < 15) f.securityLevel = 0;
        if (line < 19) f.minutesAllowed = 0;
        if (line < 20) f.ansiGraphics = false;
        if (line < 36) f.userAlias = "";
        if (line < 38) f.errorCorrecting = false;
    };
    // Numbers may have blanks before them, be hexadecimal after a $ or be followed by a blank and
    // text: $2D is 45 and "  7 node" is 7. A security level keeps its low 16 bits, so 70000
    // becomes 70000 - 65536 = 4464.
    RunTable(format, {
        {"the example file"},
        {"COM1: and 9600", {{1, "COM1:"}, {2, "9600"}},
         0, "\r\n", [](Fields& f) { f.comPort = 1; f.baudRate = 9600; }},
        {"COM0: gives rate 0 and line 2 is not looked at", {{1, "COM0:"}, {2, "N/A"}},
         0, "\r\n", [](Fields& f) { f.comPort = 0; f.baudRate = 0; }, false,
         [] { DoorSession.baudRate = 2400; }},
        {"COM without a digit", {{1, "COMX:"}},
         0, "\r\n", [](Fields& f) { f.comPort = 0; f.baudRate = 0; }},
        {"a line 1 shorter than four characters", {{1, "COM"}},
         0, "\r\n", [](Fields& f) { f.comPort = 0; f.baudRate = 0; }},
        {"NG", {{20, "NG"}}, 0, "\r\n", [](Fields& f) { f.ansiGraphics = false; }},
        {"gr in lower case", {{20, "gr"}}, 0, "\r\n", [](Fields& f) { f.ansiGraphics = false; }},
        {"GR with a trailing blank", {{20, "GR "}}, 0, "\r\n", [](Fields& f) { f.ansiGraphics = false; }},
        {"line 38 N", {{38, "N"}}, 0, "\r\n", [](Fields& f) { f.errorCorrecting = false; }},
        {"line 38 y", {{38, "y"}}, 0, "\r\n", [](Fields& f) { f.errorCorrecting = false; }},
        {"a low 16 bits security level", {{15, "70000"}}, 0, "\r\n", [](Fields& f) { f.securityLevel = 4464; }},
        {"negative and hexadecimal numbers", {{15, "-1"}, {19, "$2D"}, {4, "  7 node"}},
         0, "\r\n", [](Fields& f) { f.securityLevel = -1; f.minutesAllowed = 45; f.nodeNumber = 7; }},
        {"the file ends after line 19", {}, 19, "\r\n", [&](Fields& f) { blankAfterLine(f, 19); }},
        {"the file ends after line 12", {}, 12, "\r\n", [&](Fields& f) { blankAfterLine(f, 12); }},
        {"the file ends after line 3", {}, 3, "\r\n", [&](Fields& f) { f.nodeNumber = 0; blankAfterLine(f, 3); }},
        {"an empty line 15: security from 16, minutes from 20 (GR)", {{15, ""}},
         0, "\r\n", [](Fields& f) {
             f.securityLevel = 42;
             f.minutesAllowed = 0;
             f.ansiGraphics = false;
             f.userAlias = "";
             f.errorCorrecting = false;
         }, true},
        {"1.5 as the security level", {{15, "1.5"}}, 0, "\r\n", [](Fields& f) {
             f.securityLevel = 0;
             f.minutesAllowed = 0;
             f.ansiGraphics = false;
             f.userAlias = "";
             f.errorCorrecting = false;
         }, true},
        {"N/A as the minutes", {{19, "N/A"}}, 0, "\r\n", [](Fields& f) {
             f.minutesAllowed = 0;
             f.ansiGraphics = false;
             f.userAlias = "";
             f.errorCorrecting = false;
         }, true},
        {"a number beyond 32 bits", {{4, "99999999999"}}, 0, "\r\n", [&](Fields& f) {
             f.nodeNumber = 0;
             blankAfterLine(f, 4);
         }, true},
        {"LF-only line ends: one long line 1", {}, 0, "\n", [&](Fields& f) {
             // Without a CR the reader sees one line, whose first characters still name the port,
             // so comPort keeps its value. The later reads meet the end of the file, which gives 0
             // or an empty string and is no reading failure.
             f.baudRate = 0;
             f.nodeNumber = 0;
             blankAfterLine(f, 1);
         }},
        {"Ctrl-Z after line 12", {{12, "703-555-0142\x1a"}}, 0, "\r\n",
         [&](Fields& f) { blankAfterLine(f, 12); }},
        {"a 300-character name", {{10, k300}}, 0, "\r\n", [](Fields& f) { f.userName = k255; }},
    });
}

TEST_F(TextReaderTest, DorinfoDef) {
    TextFormat format = {"rbbs/DORINFO1.DEF", "DORINFO1.DEF", ReadDorinfoDef, {}};
    // This format carries no separate alias, phone, node or error correction: the alias repeats
    // the name, and the other three are the values from before the read, as the last case of the
    // table shows.
    format.expected = {"ALAN TURING", "ALAN TURING", "WILMSLOW, CHESHIRE", "", 50, 30, true, 19200, 1, 1, false};
    // The inner function keeps its own copy of n, since it is called long after the argument of
    // name() is gone.
    auto name = [](const std::string& n) { return [n](Fields& f) { f.userName = f.userAlias = n; }; };
    // First and last name are joined with one blank and cut at 255 characters: 200 + 1 + 54, so
    // only 54 of the 200 letters of the last name remain. An empty last name leaves the blank at
    // the end.
    RunTable(format, {
        {"the example file"},
        {"LOCAL as the port", {{4, "LOCAL"}}, 0, "\r\n", [](Fields& f) { f.comPort = 0; }},
        {"COM4", {{4, "COM4"}, {5, "2400 BAUD,N,8,1"}},
         0, "\r\n", [](Fields& f) { f.comPort = 4; f.baudRate = 2400; }},
        {"a rate without a number", {{5, "BAUD,N,8,1"}}, 0, "\r\n", [](Fields& f) {
             f.baudRate = 0;
             f.userName = f.userAlias = " ";
             f.userLocation = "";
             f.ansiGraphics = false;
             f.securityLevel = 0;
             f.minutesAllowed = 0;
         }, true},
        {"JOHN and DOE", {{7, "JOHN"}, {8, "DOE"}}, 0, "\r\n", name("JOHN DOE")},
        {"an empty last name", {{7, "JOHN"}, {8, ""}}, 0, "\r\n", name("JOHN ")},
        {"both names long: cut at 255", {{7, std::string(200, 'F')}, {8, std::string(200, 'L')}},
         0, "\r\n", name(std::string(200, 'F') + " " + std::string(54, 'L'))},
        {"graphics 0", {{10, "0"}}, 0, "\r\n", [](Fields& f) { f.ansiGraphics = false; }},
        {"graphics 2", {{10, "2"}}, 0, "\r\n", [](Fields& f) { f.ansiGraphics = false; }},
        {"graphics 1 with a blank", {{10, "1 "}}, 0, "\r\n", [](Fields& f) { f.ansiGraphics = false; }},
        {"an empty line 11: security from 12, minutes from 13", {{11, ""}},
         0, "\r\n", [](Fields& f) { f.securityLevel = 30; f.minutesAllowed = -1; }},
        {"the file ends after line 6", {}, 6, "\r\n", [](Fields& f) {
             // The same single blank as after a failure, but here the file just ends, so the
             // reader returns normally and the screen stays empty.
             f.userName = f.userAlias = " ";
             f.userLocation = "";
             f.ansiGraphics = false;
             f.securityLevel = 0;
             f.minutesAllowed = 0;
         }},
        {"fields not carried keep what they held", {}, 0, "\r\n",
         [](Fields& f) { f.nodeNumber = 9; f.errorCorrecting = true; f.userPhone = "555"; }, false,
         [] { DoorSession.nodeNumber = 9; DoorSession.errorCorrecting = true; PStrSet(DoorSession.userPhone, "555"); }},
    });
}

TEST_F(TextReaderTest, CallinfoBbs) {
    TextFormat format = {"wc/CALLINFO.BBS", "CALLINFO.BBS", ReadCallinfoBbs, {}};
    format.expected = {"KATHERINE JOHNSON", "KATHERINE JOHNSON", "HAMPTON, VA", "757-555-0117", 80, 55, true,
                       9600, 2, 2, true};
    // The session starts at 14400, a rate that no code stands for. That separates an unknown code,
    // which leaves 14400 in place, from code 5, which sets 0, and from the codes with a rate of
    // their own.
    auto rate = [](const char* code, long baud) {
        return TextCase{code, {{2, code}}, 0, "\r\n", [baud](Fields& f) { f.baudRate = baud; }, false,
                        [] { DoorSession.baudRate = 14400; }};
    };
    RunTable(format, {
        {"the example file"},
        rate("0", 2400), rate("1", 300), rate("2", 1200), rate("3", 9600), rate("4", 19200),
        rate("5", 0),
        rate("6", 14400),        // unknown: unchanged
        rate("-1", 14400),
        rate("", 2400),          // empty: code 0
        rate("FAST", 2400),      // not a number: code 0
        rate("3 ", 2400),        // a trailing blank: not a number
        rate("  4", 19200),      // leading blanks are skipped
        rate("65539", 9600),     // low 16 bits: 3
        rate("$4", 19200),
        {"MONO", {{6, "MONO"}}, 0, "\r\n", [](Fields& f) { f.ansiGraphics = false; }},
        {"color in lower case", {{6, "color"}}, 0, "\r\n", [](Fields& f) { f.ansiGraphics = false; }},
        {"Normal Connection", {{33, "Normal Connection"}}, 0, "\r\n", [](Fields& f) { f.errorCorrecting = false; }},
        {"Normal connection in other case", {{33, "Normal connection"}}},
        {"an empty line 33", {{33, ""}}},
        {"COM0 at line 29", {{29, "COM0"}}, 0, "\r\n", [](Fields& f) { f.comPort = 0; }},
        {"the file ends after line 30: line 33 missing counts as not normal", {}, 30, "\r\n",
         [](Fields& f) { f.nodeNumber = 0; }},
        {"the file ends after line 5", {}, 5, "\r\n", [](Fields& f) {
             f.ansiGraphics = false;
             f.userPhone = "";
             f.comPort = 0;
             f.nodeNumber = 0;
         }},
        {"an empty line 4: every later row one line down", {{4, ""}, {5, "55"}, {6, "12"}}, 0, "\r\n",
         [](Fields& f) {
             f.securityLevel = 55;     // line 5
             f.minutesAllowed = 12;    // line 6
             f.ansiGraphics = false;   // line 7
             f.userPhone = "12/20/26"; // line 18
             f.comPort = 0;            // line 30 "0"
             f.nodeNumber = 0;         // line 36
         }},
        {"N/A as the node", {{35, "N/A"}}, 0, "\r\n", [](Fields& f) { f.nodeNumber = 0; }, true},
    });
}

TEST_F(TextReaderTest, SfdoorsDat) {
    TextFormat format = {"sf/SFDOORS.DAT", "SFDOORS.DAT", ReadSfdoorsDat, {}};
    // Location and phone are empty in the expected fields, because this format's reader does not
    // fill them.
    format.expected = {"MARGARET HAMILTON", "MARGARET HAMILTON", "", "", 90, 40, true, 14400, 1, 4, true};
    RunTable(format, {
        {"the example file"},
        {"ANSI FALSE", {{10, "FALSE"}}, 0, "\r\n", [](Fields& f) { f.ansiGraphics = false; }},
        {"ANSI true in lower case", {{10, "true"}}, 0, "\r\n", [](Fields& f) { f.ansiGraphics = false; }},
        {"no error correction", {{21, "FALSE"}}, 0, "\r\n", [](Fields& f) { f.errorCorrecting = false; }},
        {"error correction True", {{21, "True"}}, 0, "\r\n", [](Fields& f) { f.errorCorrecting = false; }},
        {"a local call", {{5, "0"}, {6, "0"}}, 0, "\r\n", [](Fields& f) { f.baudRate = 0; f.comPort = 0; }},
        {"N/A as the port", {{6, "N/A"}}, 0, "\r\n", [](Fields& f) {
             f.comPort = 0;
             f.minutesAllowed = 0;
             f.ansiGraphics = false;
             f.securityLevel = 0;
             f.errorCorrecting = false;
             f.nodeNumber = 0;
         }, true},
        {"the file ends after line 9", {}, 9, "\r\n", [](Fields& f) {
             f.ansiGraphics = false;
             f.securityLevel = 0;
             f.errorCorrecting = false;
             f.nodeNumber = 0;
         }},
        {"a 300-character name, then the table goes on", {{2, k300}}, 0, "\r\n",
         [](Fields& f) { f.userName = f.userAlias = k255; }},
    });
}

TEST_F(TextReaderTest, ChainTxt) {
    TextFormat format = {"wwiv/CHAIN.TXT", "CHAIN.TXT", ReadChainTxt, {}};
    // Here the alias differs from the name, unlike in the formats that use one name for both.
    format.expected = {"Joan Clarke", "THE ENIGMA", "", "", 60, 25, true, 2400, 2, 1, false};
    // The seconds are divided by 60 toward zero, and the low 16 bits are kept as a signed number.
    // 40000 gives 666; 3932100 gives 65535, which is stored as -1; 2147483647 gives 35791394, and
    // 35791394 - 546 * 65536 = 8738.
    auto seconds = [](const char* s, int minutes) {
        return TextCase{s, {{16, s}}, 0, "\r\n", [minutes](Fields& f) { f.minutesAllowed = minutes; }};
    };
    RunTable(format, {
        {"the example file"},
        seconds("119", 1), seconds("60", 1), seconds("59", 0), seconds("40000", 666),
        seconds("-119", -1),              // toward zero
        seconds("3932100", -1),           // 65535 minutes, low 16 bits
        seconds("2147483647", 8738),
        {"ANSI 0", {{14, "0"}}, 0, "\r\n", [](Fields& f) { f.ansiGraphics = false; }},
        {"a local call", {{20, "0"}, {21, "0"}}, 0, "\r\n", [](Fields& f) { f.baudRate = 0; f.comPort = 0; }},
        {"Ctrl-Z in line 15", {{15, "1\x1a"}}, 0, "\r\n", [](Fields& f) {
             f.minutesAllowed = 0;
             f.baudRate = 0;
             f.comPort = 0;
         }},
        {"1.5 as the seconds", {{16, "1.5"}}, 0, "\r\n", [](Fields& f) {
             // The same fields are lost as with Ctrl-Z on the line before, but a bad number is an
             // error, so the reader halts with its message.
             f.minutesAllowed = 0;
             f.baudRate = 0;
             f.comPort = 0;
         }, true},
    });
}

TEST_F(TextReaderTest, TribbsSys) {
    TextFormat format = {"tribbs/TRIBBS.SYS", "TRIBBS.SYS", ReadTribbsSys, {}};
    format.expected = {"Dennis Ritchie", "dmr", "", "", 100, 50, true, 28800, 1, 2, true};
    RunTable(format, {
        {"the example file"},
        {"ANSI N", {{6, "N"}}, 0, "\r\n", [](Fields& f) { f.ansiGraphics = false; }},
        {"ANSI y", {{6, "y"}}, 0, "\r\n", [](Fields& f) { f.ansiGraphics = false; }},
        {"no error correction", {{16, "N"}}, 0, "\r\n", [](Fields& f) { f.errorCorrecting = false; }},
        {"an empty line 11: every later row one line down", {{11, ""}}, 0, "\r\n", [](Fields& f) {
             f.nodeNumber = 1;      // line 12
             f.comPort = 28800;     // line 13
             f.baudRate = 38400;    // line 14
             f.errorCorrecting = true;  // line 17
             f.userAlias = "";      // line 20, not there
         }},
        {"the file ends after line 7", {}, 7, "\r\n", [](Fields& f) {
             // Name, security level, ANSI and minutes come from the first seven lines and are
             // kept; all that follows is blank.
             f.nodeNumber = 0;
             f.comPort = 0;
             f.baudRate = 0;
             f.errorCorrecting = false;
             f.userAlias = "";
         }},
        {"later lines are ignored", {{20, "N/A"}, {21, "more"}}},
        {"LF-only line ends", {}, 0, "\n", [](Fields& f) {
             f.userName = "";
             f.securityLevel = 0;
             f.ansiGraphics = false;
             f.minutesAllowed = 0;
             f.nodeNumber = 0;
             f.comPort = 0;
             f.baudRate = 0;
             f.errorCorrecting = false;
             f.userAlias = "";
         }},
        {"N/A as the security level", {{4, "N/A"}}, 0, "\r\n", [](Fields& f) {
             f.securityLevel = 0;
             f.ansiGraphics = false;
             f.minutesAllowed = 0;
             f.nodeNumber = 0;
             f.comPort = 0;
             f.baudRate = 0;
             f.errorCorrecting = false;
             f.userAlias = "";
         }, true},
    });
}

// DOOR32.SYS: DOOR_COM1 takes part in where the caller is, so every case
// says what it holds (nullptr: unset).
TextCase Door32Case(const char* what, std::map<int, std::string> set, std::function<void(Fields&)> expect,
                    const char* com1 = nullptr, int keep = 0, const char* eol = "\r\n",
                    bool readFailure = false) {
    // com1 is captured as a pointer, which holds because the callers pass string literals or
    // nullptr. The function runs as the case's preparation, just before the reader looks at the
    // environment.
    return {what, std::move(set), keep, eol, std::move(expect), readFailure, [com1] {
                // The variable belongs to the whole process, so a case without a value has to
                // remove it; otherwise it would see what the previous case or the shell had set.
                if (com1)
                    setenv("DOOR_COM1", com1, 1);
                else
                    unsetenv("DOOR_COM1");
                // Called for each case after the variable has its new value, so that no case works
                // with a line handle taken over by the one before.
                LineForgetHandles();
            }};
}

TEST_F(TextReaderTest, Door32Sys) {
    TextFormat format = {"door32/DOOR32.SYS", "DOOR32.SYS", ReadDoor32Sys, {}};
    format.expected = {"Grace Hopper", "Amazing Grace", "", "", 110, 45, true, 38400, 1, 3, false};
    // A local caller shows up as port 0 together with rate 0; the rest of the file is read as
    // usual.
    auto local = [](Fields& f) { f.comPort = 0; f.baudRate = 0; };
    auto rate = [](long baud) { return [baud](Fields& f) { f.baudRate = baud; }; };
    auto same = [](Fields&) {};
    // A rate of 0, an empty one and a negative one all give 38400. The empty line is not skipped
    // here as in the other formats, so the lines below it keep their places. Bare LF and bare CR
    // are accepted as line ends, too.
    RunTable(format, {
        Door32Case("the example file", {}, same),
        Door32Case("comm type 1: a serial handle", {{1, "1"}}, same),
        Door32Case("comm type 0: a local caller", {{1, "0"}}, local),
        Door32Case("comm type 0 with DOOR_COM1 naming a line", {{1, "0"}, {3, "0"}}, same, "stdio"),
        Door32Case("comm type 0 with options alone in DOOR_COM1", {{1, "0"}}, local, ",utf8"),
        Door32Case("an unknown comm type 3 is local", {{1, "3"}}, local),
        Door32Case("comm type 2 with DOOR_COM1 set: the rate still from line 3", {{3, "19200"}}, rate(19200),
                   "listen:2323"),
        Door32Case("rate 0", {{3, "0"}}, rate(38400)),
        Door32Case("an empty rate line: 38400, and line 4 is not a number", {{3, ""}}, rate(38400)),
        Door32Case("a negative rate", {{3, "-300"}}, rate(38400)),
        Door32Case("rate 115200 with blanks around it", {{3, " 115200 "}}, rate(115200)),
        Door32Case("the file ends after line 2", {}, [](Fields& f) {
             f.userName = f.userAlias = "";
             f.securityLevel = f.minutesAllowed = f.nodeNumber = 0;
             f.ansiGraphics = false;
         }, nullptr, 2),
        Door32Case("emulation 0: ASCII", {{10, "0"}}, [](Fields& f) { f.ansiGraphics = false; }),
        Door32Case("emulation 2 (AVATAR) and up take ANSI", {{10, "4"}}, same),
        Door32Case("an empty security line is 0; the minutes stay on line 9", {{8, ""}},
                   [](Fields& f) { f.securityLevel = 0; }),
        Door32Case("security 70000 keeps its low 16 bits", {{8, "70000"}}, [](Fields& f) { f.securityLevel = 4464; }),
        Door32Case("LF-only line ends, as packages on Linux write them", {}, same, nullptr, 0, "\n"),
        Door32Case("CR-only line ends", {}, same, nullptr, 0, "\r"),
        Door32Case("LF-only, emulation 0", {{10, "0"}}, [](Fields& f) { f.ansiGraphics = false; }, nullptr, 0, "\n"),
        Door32Case("a 300-character real name", {{6, k300}}, [](Fields& f) { f.userName = k255; }),
        Door32Case("N/A as the minutes: the rest reads empty, then the failure", {{9, "N/A"}}, [](Fields& f) {
             // The port and the rate are expected to be 0 although their own lines are good: with
             // a failed read the caller is not placed on a line.
             f.minutesAllowed = 0;
             f.ansiGraphics = false;
             f.nodeNumber = 0;
             f.comPort = 0;
             f.baudRate = 0;
         }, nullptr, 0, "\r\n", true),
        Door32Case("LF-only with N/A as the comm type", {{1, "N/A"}}, [](Fields& f) {
             // All values are written out because the defaults of Fields are not blank: they hold
             // 60 minutes, ANSI on and node 1.
             f = Fields{"", "", "", "", 0, 0, false, 0, 0, 0, false};
         }, nullptr, 0, "\n", true),
    });
    // The environment outlives the test, so the variable is removed and later tests do not depend
    // on which case came last.
    unsetenv("DOOR_COM1");
    // The BBS may write the name in lower case.
    format.fileName = "door32.sys";
    // Only the name on disk changes; the reader and the expected fields are the same, which shows
    // that the file is found whatever its case. The directory counter runs on, so this does not
    // meet the files of the first table.
    RunTable(format, {Door32Case("door32.sys in lower case", {}, same)});
    LineForgetHandles();
}

// ---- PCBOARD.SYS and USERS: byte patches on the generated pair -------------------------
class PcboardTest : public DropTest {
protected:
    // The pair is generated anew for each test below root_, so TearDown removes it with the rest.
    // A generator that fails or writes other sizes stops the test here, before any patch lands at
    // a wrong offset.
    void SetUp() override {
        DropTest::SetUp();
        std::string dir = root_ + "/made";
        std::string command = "python3 " QMG_SOURCE_DIR "/tools/make_pcboard_fixtures.py " + dir;
        ASSERT_EQ(std::system(command.c_str()), 0);
        pcb_ = ReadFile(dir + "/PCBOARD.SYS");
        users_ = ReadFile(dir + "/USERS");
        ASSERT_EQ(pcb_.size(), 128u);
        ASSERT_EQ(users_.size(), 1600u);
    }

    // Writes the pair into a new directory (file names as PCBoard writes them).
    void WritePair(const std::string& pcb, const std::string& users) {
        std::string dir = NewDir();
        WriteFile(dir + "/PCBOARD.SYS", pcb);
        WriteFile(dir + "/USERS", users);
    }

    // The untouched originals. The cases patch copies, so one case's bytes cannot show up in the
    // next.
    std::string pcb_, users_;
};

// Replaces as many bytes as with holds and leaves the length alone while the patch fits. That is
// why the patches pad their values to the field width, as in "2400 ".
std::string Patch(std::string bytes, size_t offset, const std::string& with) {
    bytes.replace(offset, with.size(), with);
    return bytes;
}

// Low byte first, as the 16-bit numbers in these files are stored: 1 gives 01 00, -5 gives FB FF
// and 32767 gives FF 7F. The braces build a string of exactly two characters, so a zero byte does
// not end it early.
std::string Int16(int v) {
    return {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)};
}

struct PcbCase {
    const char* what;
    std::vector<std::pair<size_t, std::string>> pcb = {};  // offset, bytes
    // Counted from the start of USERS, not from the record. The example points to record 3, which
    // begins at (3 - 1) * 400 = 800, so 800 + 107 is its security byte.
    std::vector<std::pair<size_t, std::string>> users = {};
    std::function<void(Fields&)> expect = nullptr;
    std::function<void()> before = nullptr;
};

TEST_F(PcboardTest, FieldsFromBothRecords) {
    const Fields example = {"BARBARA LISKOV", "BARBARA LISKOV", "LOS ANGELES, CA", "617-555-0134", 60, 45, true,
                            9600, 1, 2, true};
    const std::string nuls(17, '\0');
    // Cases named after a record change the number at offset 23 and expect another user's
    // location, phone and security level. The name stays the same in them, because it comes from
    // PCBOARD.SYS. The security byte is unsigned: \xC8 gives 200.
    const PcbCase cases[] = {
        {"the example pair"},
        {"speed of five blanks", {{18, "     "}}, {}, [](Fields& f) { f.baudRate = 0; }},
        {"speed 2400 and a blank", {{18, "2400 "}}, {}, [](Fields& f) { f.baudRate = 2400; }},
        {"speed 14400", {{18, "14400"}}, {}, [](Fields& f) { f.baudRate = 14400; }},
        {"speed with blanks before", {{18, "  300"}}, {}, [](Fields& f) { f.baudRate = 300; }},
        {"speed Local", {{18, "Local"}}, {}, [](Fields& f) { f.baudRate = 0; }},
        {"name padded with blanks", {{84, "  JOHN DOE               "}}, {},
         [](Fields& f) { f.userName = f.userAlias = "JOHN DOE"; }},
        {"name padded with NULs", {{84, "JOHN DOE" + nuls}}, {},
         [&](Fields& f) { f.userName = f.userAlias = "JOHN DOE" + nuls; }},
        {"name of blanks only", {{84, std::string(25, ' ')}}, {}, [](Fields& f) { f.userName = f.userAlias = ""; }},
        {"no error correction", {{9, " 0"}}, {}, [](Fields& f) { f.errorCorrecting = false; },
         [] { DoorSession.errorCorrecting = true; }},
        {"graphics N", {{11, "N"}}, {}, [](Fields& f) { f.ansiGraphics = false; }},
        {"graphics 7", {{11, "7"}}, {}, [](Fields& f) { f.ansiGraphics = false; }},
        {"port 2", {{125, "2"}}, {}, [](Fields& f) { f.comPort = 2; }},
        {"port blank", {{125, " "}}, {}, [](Fields& f) { f.comPort = -16; }},
        {"port byte 255", {{125, "\xFF"}}, {}, [](Fields& f) { f.comPort = 207; }},
        {"node is a number byte", {{111, "\x03"}}, {}, [](Fields& f) { f.nodeNumber = 3; }},
        {"node 255", {{111, "\xFF"}}, {}, [](Fields& f) { f.nodeNumber = 255; }},
        {"minutes stored unchanged", {{109, Int16(-5)}}, {}, [](Fields& f) { f.minutesAllowed = -5; }},
        {"minutes 32767", {{109, Int16(32767)}}, {}, [](Fields& f) { f.minutesAllowed = 32767; }},
        {"record 1", {{23, Int16(1)}}, {}, [](Fields& f) {
             // Record numbers start at 1, so this one is at the very beginning of USERS.
             f.userLocation = "MARROW GATE, OR";
             f.userPhone = "503-555-0100";
             f.securityLevel = 110;
         }},
        {"record 2 with empty city and phone", {{23, Int16(2)}}, {}, [](Fields& f) {
             f.userLocation = "";
             f.userPhone = "";
             f.securityLevel = 10;
         }},
        {"the last record", {{23, Int16(4)}}, {}, [](Fields& f) {
             f.userLocation = "NUENEN";
             f.userPhone = "040-555-0188";
             f.securityLevel = 30;
         }},
        {"security byte 200", {}, {{800 + 107, "\xC8"}}, [](Fields& f) { f.securityLevel = 200; }},
        {"city and phone padded with NULs", {}, {{800 + 25, "X" + std::string(23, '\0')}, {800 + 61, "  5" + std::string(10, ' ')}},
         [](Fields& f) { f.userLocation = "X" + std::string(23, '\0'); f.userPhone = "5"; }},
        {"a PCBOARD.SYS of 200 bytes", {{128, std::string(72, 'Z')}}},
    };
    for (const PcbCase& c : cases) {
        std::string pcb = pcb_, users = users_;
        for (const auto& [at, bytes] : c.pcb) {
            // Needed for the case that lengthens PCBOARD.SYS to 200 bytes. It expects the plain
            // example fields, so bytes after the first 128 make no difference to the reader.
            if (pcb.size() < at + bytes.size()) pcb.resize(at + bytes.size());
            pcb = Patch(pcb, at, bytes);
        }
        for (const auto& [at, bytes] : c.users) users = Patch(users, at, bytes);
        WritePair(pcb, users);
        FreshDoor();
        if (c.before) c.before();
        // -1 means the reader came back by itself. All the pairs in this table are readable; the
        // ones that halt are in EveryMessageExactly.
        EXPECT_EQ(ExitCodeOf(ReadPcboardSys), -1) << c.what;
        Fields want = example;
        if (c.expect) c.expect(want);
        EXPECT_EQ(SessionFields(), want) << c.what;
    }
}

// Blanks inside the text stay, and tabs and NULs at the ends are not trimmed. In the
// five-character case a NUL stands outside each blank, so nothing at all is removed.
TEST(TrimBlanks, OnlyCharacter32) {
    struct {
        std::string in, out;
    } cases[] = {
        {"", ""}, {"   ", ""}, {"  a b  ", "a b"}, {"\tx\t", "\tx\t"},
        {std::string("\0 x \0", 5), std::string("\0 x \0", 5)}, {" " + std::string(254, 'q'), std::string(254, 'q')},
    };
    for (const auto& c : cases) {
        PString s;
        // Passing the size keeps the embedded NULs, at which a plain C string would stop.
        PStrSetN(s, c.in.data(), c.in.size());
        TrimBlanks(s);
        EXPECT_EQ(ToStd(s), c.out);
    }
}

// ---- Failure messages through the whole start-up ----------------------------------------------
struct FailureCase {
    const char* what;
    const char* keyword;
    // Gets the host path, since the files are made with Linux calls, while the expected message
    // uses the DOS form in dos_.
    std::function<void(const std::string& dir)> make;  // fills the drop-file directory
    std::string suffix;                                // after prefix + directory
    const char* prefix;
    // Starts with a slash and is compared with the end of the path. nullptr means that the case
    // fails without any held file.
    const char* faultName = nullptr;                   // one open of it fails after FileExists
};

class FailureTest : public DropTest {
protected:
    // Runs DoorStartup on a configuration naming the case's type and a new
    // drop-file directory; returns the exit code.
    int Start(const char* keyword, const std::function<void(const std::string&)>& make,
              const std::string& locked = "0", const std::string& extraArg = "") {
        std::string dir = NewDir();
        make(dir);
        std::string cfg = root_ + "/door" + std::to_string(count_) + ".cfg";
        // The directory without its last backslash: start-up appends it.
        WriteFile(cfg, std::string(keyword) + "\r\n" + dos_.substr(0, dos_.size() - 1) + "\r\n\r\n\r\n" +
                           locked + "\r\n");
        ConsoleReset();
        DoorSessionReset();
        IoStatus();
        // Clears the exit procedure, so that nothing hooked in by an earlier case runs when this
        // start-up halts.
        ExitProc = nullptr;
        // The configuration's path is the first argument. The extra one, the IRQ in the tests
        // below, is added only when given, so the other cases start with a single argument.
        SetCommandLine(cfg + (extraArg.empty() ? "" : " " + extraArg));
        return ExitCodeOf(DoorStartup);
    }
};

std::function<void(const std::string&)> Files(std::vector<std::pair<std::string, std::string>> files,
                                              mode_t mode = 0644) {
    // The list and the mode are copied into the function, because a case table stores it and calls
    // it long after Files has returned.
    return [files, mode](const std::string& dir) {
        for (const auto& [name, bytes] : files) {
            // This content is a marker: it makes a directory with the name of the drop file, and
            // the mode does not apply to it.
            if (bytes == "<dir>") {
                mkdir((dir + "/" + name).c_str(), 0755);
                continue;
            }
            WriteFile(dir + "/" + name, bytes);
            // Set after writing, as a file that was read-only from the start could not be filled.
            // Calling chmod also gives the exact mode, whatever the process's umask is.
            chmod((dir + "/" + name).c_str(), mode);
        }
    };
}

// The blanks in these texts count, since a whole screen row is compared; kOpening has two before
// the directory. DOOR.SYS has a reading message of its own in kDoorReading.
const char* kNotFound = "\xFE ERROR: ";
const char* kOpening = "\xFE ERROR opening file:  ";
const char* kReading = "\xFE ERROR reading from file: ";
const char* kDoorReading = "\xFE ERROR: Could not read from file: ";

TEST_F(FailureTest, EveryMessageExactly) {
    // Need not be a valid drop file: the cases that use it fail while finding or opening the file,
    // before its content matters.
    const std::string good = "1\r\n";
    // Has N/A on every line, so the first number a reader asks for fails, whichever line it is on.
    const std::string bad = "N/A\r\nN/A\r\nN/A\r\nN/A\r\nN/A\r\nN/A\r\nN/A\r\nN/A\r\nN/A\r\nN/A\r\nN/A\r\n"
                            "N/A\r\nN/A\r\nN/A\r\nN/A\r\nN/A\r\nN/A\r\nN/A\r\nN/A\r\nN/A\r\nN/A\r\n";
    // A DOOR.SYS whose line 1 names a port, so line 2 is read as a number.
    const std::string badDoor = "COM1:\r\n" + bad;
    // Blank except for the record number at offset 23, which is all these cases need. The 127-byte
    // version is one byte short of a full record and must give the reading failure.
    std::string pcb128(128, ' '), pcb127(127, ' ');
    pcb128.replace(23, 2, Int16(1));
    // Exactly one record, so record 1 is the only one that can be read and 399 bytes are already
    // too few.
    std::string users(400, ' ');
    std::string pcbRecord9 = pcb128;
    pcbRecord9.replace(23, 2, Int16(9));
    // Record n starts at (n - 1) * 400, so record 0 would lie at -400 and record -1 at -800,
    // before the file. Record 9 would start at 3200, past the end of the 400 bytes. All of them
    // have to end in the same USERS message.
    std::string pcbRecord0 = pcb128, pcbRecordM1 = pcb128, pcbRecordMin = pcb128;
    pcbRecord0.replace(23, 2, Int16(0));
    pcbRecordM1.replace(23, 2, Int16(-1));
    pcbRecordMin.replace(23, 2, Int16(-32768));

    const FailureCase cases[] = {
        // Not found.
        {"no DOOR.SYS", "GAP", Files({}), "DOOR.SYS not found!", kNotFound},
        {"no DORINFO1.DEF", "RBBS", Files({}), "DORINFO1.DEF not found!", kNotFound},
        {"no CALLINFO.BBS", "WC", Files({}), "CALLINFO.BBS not found!", kNotFound},
        {"no SFDOORS.DAT", "SF", Files({}), "SFDOORS.DAT not found!", kNotFound},
        {"no CHAIN.TXT", "WWIV", Files({}), "CHAIN.TXT not found!", kNotFound},
        {"no TRIBBS.SYS", "TRIBBS", Files({}), "TRIBBS.SYS not found!", kNotFound},
        {"no PCBOARD.SYS", "PCB", Files({{"USERS", users}}), "PCBOARD.SYS not found!", kNotFound},
        {"no USERS, and PCBOARD.SYS is not opened first", "PCB", Files({{"PCBOARD.SYS", pcb127}}),
         "USERS not found!", kNotFound},
        {"no USERS nor PCBOARD.SYS", "PCB", Files({}), "PCBOARD.SYS not found!", kNotFound},
        // Read-only counts as not found, root or not.
        {"read-only DOOR.SYS", "GAP", Files({{"DOOR.SYS", good}}, 0444), "DOOR.SYS not found!", kNotFound},
        {"read-only DORINFO1.DEF", "RBBS", Files({{"DORINFO1.DEF", good}}, 0444), "DORINFO1.DEF not found!", kNotFound},
        {"read-only CALLINFO.BBS", "WC", Files({{"CALLINFO.BBS", good}}, 0444), "CALLINFO.BBS not found!", kNotFound},
        {"read-only SFDOORS.DAT", "SF", Files({{"SFDOORS.DAT", good}}, 0444), "SFDOORS.DAT not found!", kNotFound},
        {"read-only CHAIN.TXT", "WWIV", Files({{"CHAIN.TXT", good}}, 0444), "CHAIN.TXT not found!", kNotFound},
        {"read-only TRIBBS.SYS", "TRIBBS", Files({{"TRIBBS.SYS", good}}, 0444), "TRIBBS.SYS not found!", kNotFound},
        {"read-only PCBOARD.SYS and USERS", "PCB", Files({{"PCBOARD.SYS", pcb128}, {"USERS", users}}, 0444),
         "PCBOARD.SYS not found!", kNotFound},
        {"read-only USERS", "PCB",
         [&](const std::string& d) {
             // Two calls, because Files gives one mode to its whole list. PCBOARD.SYS has to stay
             // writable here, or the message would name it and not USERS.
             Files({{"PCBOARD.SYS", pcb128}})(d);
             Files({{"USERS", users}}, 0444)(d);
         },
         "USERS not found!", kNotFound},
        {"a directory named DOOR.SYS", "GAP", Files({{"DOOR.SYS", "<dir>"}}), "DOOR.SYS not found!", kNotFound},
        // Opening: the file was found but will not open. TRIBBS.SYS and USERS
        // are tested under one name and opened under another.
        {"TRIBBS.SYS a directory beside tribbs.sys", "TRIBBS",
         Files({{"tribbs.sys", good}, {"TRIBBS.SYS", "<dir>"}}), "TRIBBS.SYS!", kOpening},
        {"users a directory beside USERS", "PCB",
         Files({{"PCBOARD.SYS", pcb128}, {"USERS", users}, {"users", "<dir>"}}), "USERS!", kOpening},
        {"DOOR.SYS held", "GAP", Files({{"DOOR.SYS", good}}), "DOOR.SYS!", kOpening, "/DOOR.SYS"},
        {"DORINFO1.DEF held", "RBBS", Files({{"DORINFO1.DEF", good}}), "DORINFO1.DEF!", kOpening, "/DORINFO1.DEF"},
        {"CALLINFO.BBS held", "WC", Files({{"CALLINFO.BBS", good}}), "CALLINFO.BBS!", kOpening, "/CALLINFO.BBS"},
        {"SFDOORS.DAT held", "SF", Files({{"SFDOORS.DAT", good}}), "SFDOORS.DAT!", kOpening, "/SFDOORS.DAT"},
        {"CHAIN.TXT held", "WWIV", Files({{"CHAIN.TXT", good}}), "CHAIN.TXT!", kOpening, "/CHAIN.TXT"},
        {"PCBOARD.SYS held", "PCB", Files({{"PCBOARD.SYS", pcb128}, {"USERS", users}}), "PCBOARD.SYS!", kOpening,
         "/PCBOARD.SYS"},
        // Reading.
        {"N/A in DOOR.SYS", "GAP", Files({{"DOOR.SYS", badDoor}}), "DOOR.SYS", kDoorReading},
        {"N/A in DORINFO1.DEF", "RBBS", Files({{"DORINFO1.DEF", bad}}), "DORINFO1.DEF", kReading},
        {"N/A in CALLINFO.BBS", "WC", Files({{"CALLINFO.BBS", bad}}), "CALLINFO.BBS!", kReading},
        {"N/A in SFDOORS.DAT", "SF", Files({{"SFDOORS.DAT", bad}}), "SFDOORS.DAT!", kReading},
        {"N/A in CHAIN.TXT", "WWIV", Files({{"CHAIN.TXT", bad}}), "CHAIN.TXT!", kReading},
        {"N/A in TRIBBS.SYS", "TRIBBS", Files({{"TRIBBS.SYS", bad}}), "TRIBBS.SYS!", kReading},
        {"no DOOR32.SYS", "DOOR32", Files({}), "DOOR32.SYS not found!", kNotFound},
        {"read-only DOOR32.SYS", "DOOR32", Files({{"DOOR32.SYS", good}}, 0444), "DOOR32.SYS not found!", kNotFound},
        {"DOOR32.SYS held", "DOOR32", Files({{"DOOR32.SYS", good}}), "DOOR32.SYS!", kOpening, "/DOOR32.SYS"},
        {"N/A in DOOR32.SYS", "DOOR32", Files({{"DOOR32.SYS", bad}}), "DOOR32.SYS!", kReading},
        {"a PCBOARD.SYS of 127 bytes", "PCB", Files({{"PCBOARD.SYS", pcb127}, {"USERS", users}}),
         "PCBOARD.SYS!", kReading},
        {"an empty PCBOARD.SYS", "PCB", Files({{"PCBOARD.SYS", ""}, {"USERS", users}}), "PCBOARD.SYS!", kReading},
        {"record 9 of a one-record USERS", "PCB", Files({{"PCBOARD.SYS", pcbRecord9}, {"USERS", users}}),
         "USERS!", kReading},
        {"record 0", "PCB", Files({{"PCBOARD.SYS", pcbRecord0}, {"USERS", users}}), "USERS!", kReading},
        {"record -1", "PCB", Files({{"PCBOARD.SYS", pcbRecordM1}, {"USERS", users}}), "USERS!", kReading},
        {"record -32768", "PCB", Files({{"PCBOARD.SYS", pcbRecordMin}, {"USERS", users}}), "USERS!", kReading},
        {"a USERS record cut short", "PCB", Files({{"PCBOARD.SYS", pcb128}, {"USERS", users.substr(0, 399)}}),
         "USERS!", kReading},
    };
    for (const FailureCase& c : cases) {
        openFaultName = c.faultName;
        openFaultSkip = 1;  // FileExists finds it; the next open fails
        int code = Start(c.keyword, c.make);
        // The fault clears the name when it fires. A name still set means the file was not opened
        // a second time, and the case would then prove nothing about the opening message.
        EXPECT_EQ(openFaultName, nullptr) << c.what << ": the held file was never opened";
        openFaultName = nullptr;
        // Start-up that stops on a drop-file error still exits with 0, so the message on the
        // screen is the only sign of it.
        EXPECT_EQ(code, 0) << c.what;
        // The message on row 1 with the directory upper-cased, nothing else on
        // the screen, the port never opened.
        EXPECT_EQ(ScreenRowTrimmed(1), c.prefix + Upper(dos_) + c.suffix) << c.what;
        // Any second message, or output from a later step of start-up, would show in these rows.
        for (int row = 2; row <= 25; ++row) EXPECT_EQ(ScreenRowTrimmed(row), "") << c.what << ", row " << row;
        EXPECT_FALSE(comState.portOpen) << c.what;
    }
}

// ---- What start-up does after a successful read -----------------------------------------------
// A local DOOR.SYS, so that no port is opened.
const std::string kLocalDoorSys = "COM0:\r\n0\r\n8\r\n1\r\n0\r\nY\r\nN\r\nY\r\nY\r\nLINUS TORVALDS\r\n";

// Checks the order of what follows the drop file: a missing file stops everything, then the locked
// rate is announced, then the IRQ is judged. IRQs 0 and 15 are accepted, 16 and -1 are not. The
// rate $4B00 is 4 * 4096 + 11 * 256 = 19200, and the message shows it in decimal.
TEST_F(FailureTest, AfterTheReadLockedRateThenIrq) {
    struct {
        const char* what;
        std::string dropFile;     // DOOR.SYS content, "" for none
        std::string locked;
        std::string arg2;
        int exitCode;             // -1: start-up returned
        // Used only by the cases that halt. A start-up that goes through clears the screen, so
        // those leave the list empty.
        std::vector<std::string> rows;  // rows 1.. before the screen is cleared
        int customIrq;
    } cases[] = {
        {"locked rate, then the IRQ message", kLocalDoorSys, "19200", "16", 0,
         {"\xFE Serial port locked at: 19200", "\xFE ERROR: Invalid Nonstandard IRQ!"}, 0},
        {"locked rate in hexadecimal", kLocalDoorSys, "$4B00", "-1", 0,
         {"\xFE Serial port locked at: 19200", "\xFE ERROR: Invalid Nonstandard IRQ!"}, 0},
        {"no lock: the IRQ message alone", kLocalDoorSys, "0", "16", 0, {"\xFE ERROR: Invalid Nonstandard IRQ!"}, 0},
        {"a missing drop file comes before lock and IRQ", "", "19200", "16", 0, {"<not found>"}, 0},
        {"IRQ 15 is accepted", kLocalDoorSys, "19200", "15", -1, {}, 15},
        {"IRQ 0 is accepted", kLocalDoorSys, "0", "0", -1, {}, 0},
        {"a letter counts as 0", kLocalDoorSys, "0", "x", -1, {}, 0},
    };
    for (const auto& c : cases) {
        auto make = c.dropFile.empty() ? Files({}) : Files({{"DOOR.SYS", c.dropFile}});
        int code = Start("GAP", make, c.locked, c.arg2);
        EXPECT_EQ(code, c.exitCode) << c.what;
        if (code == -1) {
            // Start-up went through: the caller's data and the IRQ are in place.
            EXPECT_EQ(ToStd(DoorSession.userName), "LINUS TORVALDS") << c.what;
            // The first name is the part of LINUS TORVALDS before the blank; start-up derives it,
            // as DOOR.SYS has only the full name.
            EXPECT_EQ(ToStd(DoorSession.firstName), "LINUS") << c.what;
            EXPECT_EQ(DoorSession.customIrq, c.customIrq) << c.what;
            // std::stol reads decimal only. That is enough because the case with $4B00 halts on
            // its IRQ and does not get this far.
            EXPECT_EQ(DoorSession.lockedBaud, std::stol(c.locked)) << c.what;
            continue;
        }
        for (size_t i = 0; i < c.rows.size(); ++i) {
            // The marker stands for the full message, which cannot be written in the table: the
            // directory in it is known only after Start has made it.
            std::string want = c.rows[i] == "<not found>" ? kNotFound + Upper(dos_) + "DOOR.SYS not found!" : c.rows[i];
            EXPECT_EQ(ScreenRowTrimmed(static_cast<int>(i) + 1), want) << c.what;
        }
        // The row below the last expected one has to be blank, so an extra message fails the case.
        EXPECT_EQ(ScreenRowTrimmed(static_cast<int>(c.rows.size()) + 1), "") << c.what;
    }
}

// ---- The example configurations a sysop tries first --------------------------------------------
TEST_F(DropTest, ExampleConfigurationsReadTheirDropFiles) {
    // Run without a directory, unlike in PcboardTest, so the generator writes the pair to its
    // default place, where the pcb example looks for it.
    ASSERT_EQ(std::system("python3 " QMG_SOURCE_DIR "/tools/make_pcboard_fixtures.py"), 0);
    char old[4096];
    // The current directory is shared by the whole process, so it is saved here and restored at
    // the end. The loop uses only EXPECT checks, which do not leave the function, so a wrong value
    // in it cannot skip the restoring.
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    ASSERT_EQ(chdir(QMG_SOURCE_DIR), 0);  // line 2 of each is relative to the top directory
    struct {
        // The name of the example's directory, which makes up the path of its configuration.
        // Several of them try DOOR32.SYS with different callers and line ends.
        const char* type;
        const char* userName;
        int comPort;
        long baudRate;
        // Only the gap example has a locked rate and so leaves a message; the others must leave
        // row 1 blank.
        const char* screen;  // row 1 after the read
    } cases[] = {
        {"gap", "GRACE HOPPER", 2, 38400, "\xFE Serial port locked at: 38400"},
        {"rbbs", "ALAN TURING", 1, 19200, ""},
        {"wc", "KATHERINE JOHNSON", 2, 9600, ""},
        {"sf", "MARGARET HAMILTON", 1, 14400, ""},
        {"wwiv", "Joan Clarke", 2, 2400, ""},
        {"tribbs", "Dennis Ritchie", 1, 28800, ""},
        {"pcb", "BARBARA LISKOV", 1, 9600, ""},
        {"door32", "Grace Hopper", 1, 38400, ""},
        {"door32-nohandle", "Ada Lovelace", 1, 38400, ""},
        {"door32-stdio", "Linus Torvalds", 0, 0, ""},
        {"door32-lf", "Barbara Liskov", 1, 115200, ""},
    };
    for (const auto& c : cases) {
        ConsoleReset();
        DoorSessionReset();
        SetCommandLine(std::string("examples/dropfiles/") + c.type + "/door.cfg");
        // Runs just the reading of the configuration and its drop file, not the whole start-up. If
        // it halts, row 1 in the output tells which error was met.
        EXPECT_EQ(ExitCodeOf(ReadDoorConfig), -1) << c.type << ": " << ScreenRowTrimmed(1);
        EXPECT_EQ(ToStd(DoorSession.userName), c.userName) << c.type;
        EXPECT_EQ(DoorSession.comPort, c.comPort) << c.type;
        EXPECT_EQ(DoorSession.baudRate, c.baudRate) << c.type;
        EXPECT_EQ(ScreenRowTrimmed(1), c.screen) << c.type;
    }
    ASSERT_EQ(chdir(old), 0);
}

// DOOR32.SYS lines past 255 characters, with LF-only line ends too: every
// line after them is still read where it stands.
TEST_F(TextReaderTest, Door32SysLongLines) {
    TextFormat format = {"door32/DOOR32.SYS", "DOOR32.SYS", ReadDoor32Sys, {}};
    format.expected = {"Grace Hopper", "Amazing Grace", "", "", 110, 45, true, 38400, 1, 3, false};
    // Short enough for one 255-character string, but not together with the lines after it. With
    // bare LFs this tests a line that fits while the text read along with it does not; k300 tests
    // a line that is too long by itself.
    const std::string k240(240, 'B');
    auto same = [](Fields&) {};
    auto longName = [](Fields& f) { f.userName = k255; };
    RunTable(format, {
        Door32Case("LF-only, a 240-character BBS name", {{4, k240}}, same, nullptr, 0, "\n"),
        Door32Case("LF-only, 300 characters on lines 4 and 5", {{4, k300}, {5, k300}}, same, nullptr, 0, "\n"),
        Door32Case("LF-only, a 300-character real name", {{6, k300}}, longName, nullptr, 0, "\n"),
        Door32Case("CR LF, a 300-character BBS name", {{4, k300}}, same),
        Door32Case("CR-only, a 300-character BBS name", {{4, k300}}, same, nullptr, 0, "\r"),
    });
    // As after the other DOOR32.SYS table, neither the variable nor a line handle is left for the
    // tests that follow.
    unsetenv("DOOR_COM1");
    LineForgetHandles();
}

}  // namespace
