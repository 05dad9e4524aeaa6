// The text drop-file readers: per format one table of edits to the example
// drop file (examples/dropfiles) against every session field the readers
// touch.
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "framework/dropfiles.h"
#include "framework/reset.h"
#include "session/session.h"
#include "framework/startup.h"
#include "platform/host/line/handle.h"
#include "platform/pc/video.h"
#include "serial/com.h"
#include "support/drop_fixture.h"

namespace {
// ---- Text readers: one table per format -------------------------------------------
struct TextCase {
    const char* what;
    std::map<int, std::string> set = {};  // line number -> new content
    int keep = 0;                     // keep only the first lines (0: all)
    // Appended after every line, the last one included, so a file with any lines ends in a
    // complete line end.
    const char* eol = "\r\n";
    // Receives a copy of the format's expected fields and changes just those the edit affects.
    // Left at nullptr, the case asserts that the edit makes no difference at all to the session.
    std::function<void(Fields&)> expect = nullptr;
    bool readFailure = false;         // ends with the reading failure
    // Runs after FreshDoor and before the reader, so what it puts into DoorSession or the
    // environment is what the reader starts from. Cases use it to tell a field the reader sets to
    // zero from one it leaves alone.
    std::function<void()> before = nullptr;
};

struct TextFormat {
    const char* fixture;    // under examples/dropfiles
    const char* fileName;   // as the BBS names it on disk
    // Takes no path and returns nothing, so a case can judge it only by the session fields, the
    // exit code and the message it leaves.
    void (*reader)();
    // Positional, so the order matters: name, alias, location, phone, security level, minutes,
    // ANSI, baud rate, COM port, node, error correction. Fields the format does not carry hold
    // what a reset door has, not something read from the fixture.
    Fields expected;        // what the unchanged fixture gives
};

// Builds a drop file per case from the fixture's lines plus the edits, runs the reader on a reset
// door and compares the whole session with the expected fields. Comparing everything also catches
// a reader that touches a field it should leave, or that loses its place and reads later lines
// wrongly.
class TextReaderTest : public DropTest {
protected:
    void RunTable(const TextFormat& format, const std::vector<TextCase>& cases) {
        std::vector<std::string> fixture = FixtureLines(format.fixture);
        // A fatal assertion in a helper returns from the helper only. Without this check an empty
        // fixture would make every case fail with misleading field differences.
        ASSERT_FALSE(fixture.empty()) << format.fixture;
        for (const TextCase& c : cases) {
            // Each case edits its own copy, so edits do not pile up from one case to the next.
            std::vector<std::string> lines = fixture;
            for (const auto& [n, text] : c.set) {
                if (static_cast<size_t>(n) > lines.size()) lines.resize(n);
                lines[n - 1] = text;
            }
            if (c.keep) lines.resize(c.keep);
            std::string bytes;
            for (const std::string& l : lines) bytes += l + c.eol;

            // A new directory per case keeps a file from an earlier case, perhaps under a name
            // differing only in letter case, from being picked up instead.
            std::string dir = NewDir();
            WriteFile(dir + "/" + format.fileName, bytes);
            // The reset has to precede the case's own hook; the other way round it would wipe the
            // values the hook presets.
            FreshDoor();
            if (c.before) c.before();
            int code = ExitCodeOf(format.reader);

            // A copy, because the case's changes must not reach the expectations of the cases
            // after it.
            Fields want = format.expected;
            if (c.expect) c.expect(want);
            EXPECT_EQ(SessionFields(), want) << format.fileName << ": " << c.what;
            // A reading failure has to end with exit code 0, and a case without one must give -1
            // from ExitCodeOf. An unexpected exit thus shows up even when the session fields
            // happen to match.
            EXPECT_EQ(code, c.readFailure ? 0 : -1) << format.fileName << ": " << c.what;
            if (c.readFailure) {
                // The failure message is expected to name the place in upper case, so the path is
                // converted before the search.
                EXPECT_NE(Message().find(Upper(dos_)), std::string::npos) << c.what;
            } else {
                EXPECT_EQ(Message(), "") << format.fileName << ": " << c.what;
            }
        }
    }
};

// Longer than the 255 characters a session string can hold. Paired with k255 it shows that a long
// line is cut and not rejected, and that the lines after it are still read in their places.
const std::string k300(300, 'A');
const std::string k255(255, 'A');

TEST_F(TextReaderTest, DoorSys) {
    TextFormat format = {"gap/DOOR.SYS", "DOOR.SYS", ReadDoorSys, {}};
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
             // "1.5" is refused as a whole, not cut to 1. The failure does not stop the reader at
             // once: the remaining fields are still assigned, but with empty or zero values.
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
        {"LF-only line ends, as Linux editors write them, read as CR LF", {}, 0, "\n"},
        {"Ctrl-Z after line 12", {{12, "703-555-0142\x1a"}}, 0, "\r\n",
         [&](Fields& f) { blankAfterLine(f, 12); }},
        {"a 300-character name", {{10, k300}}, 0, "\r\n", [](Fields& f) { f.userName = k255; }},
    });
}

TEST_F(TextReaderTest, DorinfoDef) {
    TextFormat format = {"rbbs/DORINFO1.DEF", "DORINFO1.DEF", ReadDorinfoDef, {}};
    // The node 1, the empty phone and the missing error correction are not in this format; the
    // last case of the table presets other values for them and expects those to remain.
    format.expected = {"ALAN TURING", "ALAN TURING", "WILMSLOW, CHESHIRE", "", 50, 30, true, 19200, 1, 1, false};
    auto name = [](const std::string& n) { return [n](Fields& f) { f.userName = f.userAlias = n; }; };
    RunTable(format, {
        {"the example file"},
        {"LOCAL as the port", {{4, "LOCAL"}}, 0, "\r\n", [](Fields& f) { f.comPort = 0; }},
        {"COM4", {{4, "COM4"}, {5, "2400 BAUD,N,8,1"}},
         0, "\r\n", [](Fields& f) { f.comPort = 4; f.baudRate = 2400; }},
        {"a rate without a number", {{5, "BAUD,N,8,1"}}, 0, "\r\n", [](Fields& f) {
             f.baudRate = 0;
             // Two empty name parts still get the blank between them, so a lost name is " " and
             // not an empty string.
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
             // Running out of lines is no reading failure: texts come back empty and numbers as 0,
             // and the reader finishes normally.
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
             // Port, rate and minutes are read from the first nine lines and survive. The end of
             // the file is not a failure, so no message is expected.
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
    format.expected = {"Joan Clarke", "THE ENIGMA", "", "", 60, 25, true, 2400, 2, 1, false};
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
             // Ctrl-Z ends the text, so the "1" before it is read and the lines after it count as
             // absent. Seconds, rate and port become 0 without a failure.
             f.minutesAllowed = 0;
             f.baudRate = 0;
             f.comPort = 0;
         }},
        // WWIV 5 writes the seconds with a fraction, which is dropped.
        seconds("   15201.00", 253), seconds("1.5", 0), seconds("119.", 1),
        {"1500.5x as the seconds", {{16, "1500.5x"}}, 0, "\r\n", [](Fields& f) {
             f.minutesAllowed = 0;
             f.baudRate = 0;
             f.comPort = 0;
         }, true},
        {".5 as the seconds", {{16, ".5"}}, 0, "\r\n", [](Fields& f) {
             f.minutesAllowed = 0;
             f.baudRate = 0;
             f.comPort = 0;
         }, true},
        {"as WWIV 5 writes it: LF line ends but line 20's CR LF, seconds with a fraction",
         {{16, "1500.00"}, {20, "2400\r"}}, 0, "\n"},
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
             f.nodeNumber = 0;
             f.comPort = 0;
             f.baudRate = 0;
             f.errorCorrecting = false;
             f.userAlias = "";
         }},
        {"later lines are ignored", {{20, "N/A"}, {21, "more"}}},
        {"LF-only line ends, as Linux editors write them, read as CR LF", {}, 0, "\n"},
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
    // The hook runs just before the reader, not when the table is built, so each case gets its own
    // environment although all cases are constructed beforehand. It holds com1 as a bare pointer,
    // so the text must outlive the table, as a string literal does.
    return {what, std::move(set), keep, eol, std::move(expect), readFailure, [com1] {
                if (com1)
                    setenv("DOOR_COM1", com1, 1);
                else
                    unsetenv("DOOR_COM1");
                // The environment and the line's handles belong to the process, so what one case
                // leaves behind could otherwise decide where the next one finds its caller.
                LineForgetHandles();
            }};
}

// Here an empty number line counts as 0 and later lines keep their places, unlike the formats
// where a blank line shifts the rest. The line is set once reading has succeeded, with port 1 for
// a remote caller and port and rate 0 for a local one.
TEST_F(TextReaderTest, Door32Sys) {
    TextFormat format = {"door32/DOOR32.SYS", "DOOR32.SYS", ReadDoor32Sys, {}};
    format.expected = {"Grace Hopper", "Amazing Grace", "", "", 110, 45, true, 38400, 1, 3, false};
    auto local = [](Fields& f) { f.comPort = 0; f.baudRate = 0; };
    auto rate = [](long baud) { return [baud](Fields& f) { f.baudRate = baud; }; };
    auto same = [](Fields&) {};
    // DOOR_COM1 overrules comm type 0 only if it names a line: "stdio" makes the caller remote,
    // ",utf8" has nothing but options and leaves him local. A rate that is empty, zero or negative
    // becomes 38400.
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
             f.minutesAllowed = 0;
             f.ansiGraphics = false;
             f.nodeNumber = 0;
             f.comPort = 0;
             f.baudRate = 0;
         }, nullptr, 0, "\r\n", true),
        Door32Case("LF-only with N/A as the comm type", {{1, "N/A"}}, [](Fields& f) {
             f = Fields{"", "", "", "", 0, 0, false, 0, 0, 0, false};
         }, nullptr, 0, "\n", true),
    });
    unsetenv("DOOR_COM1");
    // The BBS may write the name in lower case.
    format.fileName = "door32.sys";
    // A second table with one case, so that the directory holds the file under its lower-case name
    // alone.
    RunTable(format, {Door32Case("door32.sys in lower case", {}, same)});
    // Leaves no handle from the last case to the tests that follow.
    LineForgetHandles();
}

// DOOR32.SYS lines past 255 characters, with LF-only line ends too: every
// line after them is still read where it stands.
TEST_F(TextReaderTest, Door32SysLongLines) {
    TextFormat format = {"door32/DOOR32.SYS", "DOOR32.SYS", ReadDoor32Sys, {}};
    format.expected = {"Grace Hopper", "Amazing Grace", "", "", 110, 45, true, 38400, 1, 3, false};
    // Fits the 255-character limit by itself, but not together with the lines around it. With
    // LF-only ends, a reader that took several lines as one piece would lose the lines after the
    // name.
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
    unsetenv("DOOR_COM1");
    LineForgetHandles();
}

// BBSDEV.DRP: DOOR_COM1 and BBSDEV_DRP take part, so every case starts
// without them (or with the DOOR_COM1 it names) and with no handle given.
TextCase BbsdevCase(const char* what, std::map<int, std::string> set, std::function<void(Fields&)> expect,
                    bool readFailure = false, const char* com1 = nullptr, int keep = 0,
                    const char* eol = "\r\n", std::function<void()> also = nullptr) {
    // The parameter order differs from TextCase: readFailure and com1 come before keep, since more
    // cases here need them. The values are put back in TextCase's order.
    return {what, std::move(set), keep, eol, std::move(expect), readFailure, [com1, also] {
                if (com1)
                    setenv("DOOR_COM1", com1, 1);
                else
                    unsetenv("DOOR_COM1");
                // BBSDEV_DRP outlives a single case just as DOOR_COM1 does, so a value from the
                // surroundings has to be removed before each read.
                unsetenv("BBSDEV_DRP");
                LineForgetHandles();
                // Comes last, so that the case's own presets are not undone by the clearing above.
                if (also) also();
            }};
}

// Now is 2026-08-29 19:15:30 UTC; the example file has no deadline, so the
// door's default of 60 minutes holds.
TEST_F(TextReaderTest, BbsdevDrp) {
    // Both clock values are in microseconds. The 64-bit type has to be in place before the
    // multiplication, as the product does not fit a 32-bit int. A fixed clock makes the minutes
    // computed from a deadline the same on every run.
    clock.utcAtZero = int64_t{1787961600} * 1000000;  // 2026-08-29 00:00 UTC
    clock.now = int64_t{19 * 3600 + 15 * 60 + 30} * 1000000;
    TextFormat format = {"bbsdev/BBSDEV.DRP", "BBSDEV.DRP", ReadBbsdevDrp, {}};
    const std::string emilie = "\x90milie du Ch\x83telet";  // the UTF-8 alias in code page 437
    format.expected = {emilie, emilie, "", "", 90, 60, true, 38400, 1, 2, false};
    auto same = [](Fields&) {};
    auto local = [](Fields& f) { f.comPort = 0; f.baudRate = 0; };
    auto minutes = [](int m) { return [m](Fields& f) { f.minutesAllowed = m; }; };
    auto deadline = [&](const char* when, int m) { return BbsdevCase(when, {{11, when}}, minutes(m)); };
    auto security = [](int level) { return [level](Fields& f) { f.securityLevel = level; }; };
    // A failure before line 4: nothing after it is read, the line is not set.
    auto early = [](Fields& f) { f = Fields{"", "", "", "", 0, 60, false, 0, 0, 0, false}; };
    // A failure at line 11 or later: the caller is known, the line not set.
    auto late = [](Fields& f) { f.securityLevel = 0; f.nodeNumber = 0; f.comPort = 0; f.baudRate = 0; };
    RunTable(format, {
        BbsdevCase("the example file: stdio", {}, same),
        BbsdevCase("STDIO in upper case", {{2, "STDIO"}}, same),
        BbsdevCase("socket on descriptor 5", {{2, "socket"}, {3, "5"}}, same),
        BbsdevCase("local: a local caller", {{2, "local"}}, local),
        BbsdevCase("local, DOOR_COM1 names the line", {{2, "local"}}, same, false, "fd:7"),
        BbsdevCase("local, options alone in DOOR_COM1", {{2, "local"}}, local, false, ",utf8"),
        BbsdevCase("stdio with a socket's descriptor on line 3: not looked at", {{3, "N/A"}}, same),
        BbsdevCase("an unknown communications type", {{2, "telnet"}}, early, true),
        BbsdevCase("socket without a descriptor", {{2, "socket"}, {3, ""}}, early, true),
        BbsdevCase("socket -1", {{2, "socket"}, {3, "-1"}}, early, true),
        BbsdevCase("socket N/A", {{2, "socket"}, {3, "N/A"}}, early, true),
        BbsdevCase("version 1.1", {{1, "1.1"}}, same),
        BbsdevCase("version 1.0 after a byte order mark", {{1, "\xEF\xBB\xBF" "1.0"}}, same),
        BbsdevCase("version 2.0", {{1, "2.0"}}, early, true),
        BbsdevCase("version 1", {{1, "1"}}, early, true),
        BbsdevCase("version 1.x", {{1, "1.x"}}, early, true),
        BbsdevCase("an empty version", {{1, ""}}, early, true),
        deadline("2026-08-29T20:00:00Z", 44),
        deadline("2026-08-29T20:00:00.000Z", 44),
        deadline("2026-08-29T21:00:00+01:00", 44),
        deadline("2026-08-29T15:00:00-05:00", 44),
        deadline("2026-08-29T21:00:00+0100", 44),
        deadline("2026-08-30T00:45:30+05:30", 0),
        deadline("2026-08-29 20:00Z", 44),
        deadline("2026-08-29T19:00:00Z", -15),
        deadline("2026-08-30T19:15:30Z", 1440),
        deadline("2027-08-29T19:15:30Z", 32767),
        BbsdevCase("a deadline without its zone", {{11, "2026-08-29T20:00:00"}}, late, true),
        BbsdevCase("a deadline that is no time", {{11, "tomorrow"}}, late, true),
        BbsdevCase("30 February", {{11, "2026-02-30T20:00:00Z"}}, late, true),
        BbsdevCase("hour 24", {{11, "2026-08-29T24:00:00Z"}}, late, true),
        BbsdevCase("a zone of +25:00", {{11, "2026-08-29T20:00:00+25:00"}}, late, true),
        BbsdevCase("sysop as the access level", {{17, "sysop"}}, security(255)),
        BbsdevCase("SYSOP in upper case", {{17, "SYSOP"}}, security(255)),
        BbsdevCase("access 70000 keeps its low 16 bits", {{17, "70000"}}, security(4464)),
        BbsdevCase("an empty access level", {{17, ""}}, security(0)),
        BbsdevCase("access level high", {{17, "high"}}, [](Fields& f) { f.securityLevel = 0; f.nodeNumber = 0;
                                                                          f.comPort = 0; f.baudRate = 0; }, true),
        BbsdevCase("node N/A", {{18, "N/A"}}, [](Fields& f) { f.nodeNumber = 0; f.comPort = 0; f.baudRate = 0; },
                   true),
        BbsdevCase("width wide", {{6, "wide"}}, [late](Fields& f) { late(f); f.ansiGraphics = false; }, true),
        BbsdevCase("ANSI N", {{8, "N"}}, [](Fields& f) { f.ansiGraphics = false; }),
        BbsdevCase("ANSI y", {{8, "y"}}, same),
        BbsdevCase("line 19 missing", {}, [](Fields& f) { f.comPort = 0; f.baudRate = 0; }, true, nullptr, 18),
        BbsdevCase("the file ends after line 3", {}, early, true, nullptr, 3),
        BbsdevCase("lines after 19 are passed over", {{20, "N/A"}, {21, "more"}}, same),
        BbsdevCase("an empty line 19 ends the file", {{19, ""}}, same),
        BbsdevCase("LF-only line ends", {}, same, false, nullptr, 0, "\n"),
        BbsdevCase("CR-only line ends", {}, same, false, nullptr, 0, "\r"),
        BbsdevCase("an alias with blanks around it, kept as read", {{4, " Grace "}},
                   [](Fields& f) { f.userName = f.userAlias = " Grace "; }),
        BbsdevCase("a character code page 437 has not", {{4, "Grace \xE2\x98\x83"}},
                   [](Fields& f) { f.userName = f.userAlias = "Grace ?"; }),
        BbsdevCase("a 300-character alias", {{4, k300}}, [](Fields& f) { f.userName = f.userAlias = k255; }),
        BbsdevCase("fields not carried keep what they held", {}, [](Fields& f) {
             // BBSDEV.DRP has no source for these two, so the reader must leave the preset values;
             // empty presets could not show whether it had cleared them.
             f.userLocation = "Paris";
             f.errorCorrecting = true;
         }, false, nullptr, 0, "\r\n", [] {
             PStrSet(DoorSession.userLocation, "Paris");
             DoorSession.errorCorrecting = true;
         }),
    });
    unsetenv("DOOR_COM1");
    format.fileName = "bbsdev.drp";
    // Again a separate run with just the lower-case name in the directory. The case clears
    // DOOR_COM1, BBSDEV_DRP and the handles itself before reading.
    RunTable(format, {BbsdevCase("bbsdev.drp in lower case", {}, same)});
    LineForgetHandles();
}

}  // namespace
