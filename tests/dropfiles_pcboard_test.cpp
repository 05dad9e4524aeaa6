// PCBOARD.SYS and USERS: byte patches on the generated pair against every
// session field the reader touches, and the blank trimming of its fields.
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
// ---- PCBOARD.SYS and USERS: byte patches on the generated pair -------------------------
class PcboardTest : public DropTest {
protected:
    // DropTest::SetUp has to run first, because it creates root_, under which the generator puts
    // its made directory. The size checks stop the test early if the layout changes: the patch
    // offsets below assume 128 bytes of PCBOARD.SYS and USERS as four records of 400 bytes.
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

    std::string pcb_, users_;
};

// Overwrites in place, so the length stays the same as long as offset + with.size() lies within
// the string; past that the string grows, and an offset beyond the end throws. The bytes come in
// by value, so the caller's copy is untouched.
std::string Patch(std::string bytes, size_t offset, const std::string& with) {
    bytes.replace(offset, with.size(), with);
    return bytes;
}


struct PcbCase {
    const char* what;
    // Offsets count from 0 at the start of the file, in users as well, so a field of the third
    // USERS record is written as 800 plus its place in the record.
    std::vector<std::pair<size_t, std::string>> pcb = {};  // offset, bytes
    std::vector<std::pair<size_t, std::string>> users = {};
    std::function<void(Fields&)> expect = nullptr;
    std::function<void()> before = nullptr;
};

// Each case patches a copy of the generated pair, runs the reader and compares all session fields
// with the example plus the case's own changes. A field that changes without being listed
// therefore fails too.
TEST_F(PcboardTest, FieldsFromBothRecords) {
    const Fields example = {"BARBARA LISKOV", "BARBARA LISKOV", "LOS ANGELES, CA", "617-555-0134", 60, 45, true,
                            9600, 1, 2, true};
    // With the 8 characters of JOHN DOE these make 25 bytes, the full name field. The expected
    // name keeps them, because only blanks are trimmed.
    const std::string nuls(17, '\0');
    // The port is its byte minus 48, with no check for a digit: a blank gives 32 - 48 = -16 and
    // byte 255 gives 207. The node is the byte's plain value, so 3 is stored as \x03.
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
            // Only the 200-byte case gets here, with 128 + 72 > 128. The string is first filled up
            // with NULs, which Patch then overwrites.
            if (pcb.size() < at + bytes.size()) pcb.resize(at + bytes.size());
            pcb = Patch(pcb, at, bytes);
        }
        for (const auto& [at, bytes] : c.users) users = Patch(users, at, bytes);
        WritePair(pcb, users);
        // Comes after WritePair, whose NewDir sets the directory that FreshDoor hands to the
        // session, and ahead of the case's own preparation, which the reset would wipe out.
        FreshDoor();
        if (c.before) c.before();
        EXPECT_EQ(ExitCodeOf(ReadPcboardSys), -1) << c.what;
        Fields want = example;
        if (c.expect) c.expect(want);
        EXPECT_EQ(SessionFields(), want) << c.what;
    }
}

TEST(TrimBlanks, OnlyCharacter32) {
    struct {
        std::string in, out;
    } cases[] = {
        {"", ""}, {"   ", ""}, {"  a b  ", "a b"}, {"\tx\t", "\tx\t"},
        {std::string("\0 x \0", 5), std::string("\0 x \0", 5)}, {" " + std::string(254, 'q'), std::string(254, 'q')},
    };
    for (const auto& c : cases) {
        PString s;
        // The length is passed explicitly because one input starts with a NUL. The longest input
        // is one blank and 254 letters, 255 characters in all, which just fills the string.
        PStrSetN(s, c.in.data(), c.in.size());
        TrimBlanks(s);
        EXPECT_EQ(ToStd(s), c.out);
    }
}

}  // namespace
