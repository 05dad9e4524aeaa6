// The real door started the ways Linux BBS packages start it, played by
// tools/play_bbs.py: each start's caller gets the dialogue and nothing of the
// sysop's screen, the sysop's keys sent by the caller run nothing, a Zmodem
// download reaches a real rz byte for byte where the line is 8-bit clean
// (and does not where the package rewrites it), a hang-up frees the node and
// a pty gets its modes back. Nothing reaches a standard-error pipe the BBS
// gave, and on a pty the door was started on that is not its line (ENiGMA½'s
// socket mode) nothing is written and the sysop's keys sent there stay
// unread. The tool prints the transcript when it fails.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/vterm_screen.h"

namespace {

// The starts of tools/play_bbs.py --list.
struct Start {
    const char* name;
};


const Start kStarts[] = {
    {"synchronet-standard"},
    {"synchronet-socket"},
    {"wwiv-stdio"},
    {"wwiv-socket"},
    {"wwiv-listen-tcp"},
    {"wwiv-listen-unix"},
    {"enigma-stdio"},
    {"enigma-socket"},
    {"mystic-stdio"},
    {"mystic-pty"},
    {"door32-socket"},
    {"door32-serial"},
    {"door32-stdio"},
    {"door32-nohandle"},
    {"doorsys-stdio"},
    {"synchronet-standard-unset"},
    {"chain-local-pty"},
    {"doorsys-local-pty"},
    {"talisman"},
    {"talisman-unset"},
    {"enigma-bbsdev"},
    {"enigma-door32-local"},
    {"enigma-door32-unset"},
    {"door32-nohandle-unset"},
};

void PrintTo(const Start& start, std::ostream* os) { *os << start.name; }

// The tool's exit status; what it printed is passed on in one piece, so
// plays that run side by side do not mix their transcripts.
int PlayBbs(const std::string& args) {
    std::string command = "python3 " QMG_SOURCE_DIR "/tools/play_bbs.py --door " QMG_BINARY " --ttprot " QMG_TTPROT " " + args + " 2>&1";
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return -1;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int status = pclose(p);
    static std::mutex printing;
    {
        std::lock_guard<std::mutex> lock(printing);
        std::fputs(out.c_str(), stdout);
        std::fflush(stdout);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string TempPath(const char* what) {
    char tmpl[] = "/tmp/qmg-bbs-test-XXXXXX";
    int fd = mkstemp(tmpl);
    if (fd >= 0) close(fd);
    return std::string(tmpl) + what;
}

std::string ReadAll(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

class BbsStart : public ::testing::TestWithParam<Start> {
protected:
    std::string Name() const { return GetParam().name; }
};

TEST_P(BbsStart, CallerSeesTheDialogueAndNothingOfTheSysopsScreen) {
    std::string transcript = TempPath(".caller");
    ASSERT_EQ(PlayBbs("--transcript " + transcript + " " + Name()), 0);
    // Up to the door's last clear screen, which follows the answer at once.
    std::string bytes = ReadAll(transcript);
    size_t cleared = bytes.rfind("\x1b[2J");
    VtermScreen screen;
    screen.FeedCp437(bytes.substr(0, cleared));
    std::remove(transcript.c_str());
    std::remove(transcript.substr(0, transcript.size() - 7).c_str());
    std::string all = screen.ScreenText();
    EXPECT_NE(all.find(" ■ Quillmarrowgate v1.0 - By Ostrelvanik ■"), std::string::npos) << all;
    EXPECT_NE(all.find("demo file (Y/n): No"), std::string::npos) << all;
    // The sysop's status area would stand on rows 24 and 25 with the caller's name.
    EXPECT_EQ(screen.RowText(24), "") << all;
    EXPECT_EQ(screen.RowText(25), "") << all;
    EXPECT_EQ(all.find("Grace Hopper"), std::string::npos) << all;
    EXPECT_FALSE(screen.AltScreen());
}

// Alt+D (ESC d), F1, F6-F10 and Home from the caller are bytes of the
// dialogue: ESC answers the question, "d" is a protocol key; no shell, no
// chat, no time change, and the door ends as usual.
TEST_P(BbsStart, CallersSysopKeysRunNothing) { EXPECT_EQ(PlayBbs("--keys " + Name()), 0); }

// Arrives byte for byte where the line is 8-bit clean; where the package
// rewrites the bytes beyond what the driver can escape, it must not arrive.
TEST_P(BbsStart, ZmodemDownloadToARealReceiver) {
    EXPECT_EQ(PlayBbs("--download " + Name()), 0);
}

// The caller hangs up at the question: the door ends (on a socket by the
// inactivity watchdog, here on a clock sixty times fast) and frees the node.
TEST_P(BbsStart, HangUpAtTheQuestionFreesTheNode) {
    EXPECT_EQ(PlayBbs("--hangup --clock-speed 60 --end-seconds 10 " + Name()), 0);
}

INSTANTIATE_TEST_SUITE_P(Packages, BbsStart, ::testing::ValuesIn(kStarts),
                         [](const ::testing::TestParamInfo<Start>& info) {
                             std::string n = info.param.name;
                             for (char& c : n)
                                 if (c == '-') c = '_';
                             return n;
                         });

// Xmodem, Xmodem-1K and Ymodem have no escaping: they arrive where nothing
// rewrites the bytes (Talisman's relay doubles 0xFF for the caller's telnet
// and no more) and not where ENiGMA½ turns LF into CR LF; Zmodem there needs
// the driver's escaping. Each play is a call of its own, so they run side by
// side.
TEST(BbsStartProtocols, OnlyZmodemWithEscapingSurvivesALineThatRewritesControlCharacters) {
    std::vector<std::string> plays;
    for (const char* protocol : {"x", "1", "y"})
        for (const char* start : {"synchronet-socket", "wwiv-socket", "talisman", "enigma-stdio"})
            plays.push_back(std::string("--download --protocol ") + protocol + " " + start);
    // Nor without it where WWIV's Listen modes leave the caller's telnet not
    // binary, which takes CR NUL for CR.
    for (const char* start : {"enigma-stdio", "enigma-socket", "wwiv-listen-tcp", "wwiv-listen-unix"})
        plays.push_back(std::string("--download --no-escape ") + start);
    std::vector<int> status(plays.size(), -1);
    std::vector<std::thread> running;
    for (size_t i = 0; i < plays.size(); ++i)
        running.emplace_back([&, i] { status[i] = PlayBbs(plays[i]); });
    for (std::thread& t : running) t.join();
    for (size_t i = 0; i < plays.size(); ++i) EXPECT_EQ(status[i], 0) << plays[i];
}

TEST(BbsStartUtf8, CallerWithAUtf8Terminal) {
    EXPECT_EQ(PlayBbs("--utf8 door32-serial door32-stdio"), 0);
}

// Synchronet with "Translate Character Set: Yes", TTPROT_ESCAPE=1 set: TAB
// and FF rewritten, which the driver's escaping gets Zmodem through in I/O
// Method Socket, whose proxy escapes 0xFF; in I/O Method Standard 0xFF goes
// out unescaped and the caller's telnet takes it for a command, and for a
// UTF-8 caller bytes 128-255 become UTF-8: nothing arrives, which is why the
// recipe says "Untranslated". A failed download there still writes nothing
// on the standard error Synchronet gave, after the hang-up as before it.
TEST(BbsStartTranslation, SynchronetTranslationNeedsTheDriversEscapingOrSpoilsTheDownload) {
    EXPECT_EQ(PlayBbs("--download --translate synchronet-socket"), 0);
    EXPECT_EQ(PlayBbs("--download --translate synchronet-standard synchronet-standard-unset"), 0);
    EXPECT_EQ(PlayBbs("--download --translate --utf8 synchronet-socket synchronet-standard"), 0);
}

// The sysop watches the node on a second terminal (its status line there)
// and chats with F10; both sides' typing reaches the other, ESC ends it.
TEST(BbsStartConsole, SysopChatsFromASecondTerminal) {
    EXPECT_EQ(PlayBbs("--console synchronet-standard wwiv-stdio wwiv-socket enigma-stdio"), 0);
}
}  // namespace
