// The lrzsz adapter TTPROT.EXE as the door runs it: which lrzsz program it
// runs with which options on which host file, what it refuses (with its exit
// code and message), and that a tail the door cut at 126 characters sends
// nothing. lrzsz is stood in for by scripts that record how they were run.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/dos/dos.h"
#include "support/fault_caller.h"
#include "support/fd_read.h"

namespace {

struct Result {
    int code;
    std::string err;
};

// lrzsz's sx, sb and sz in dir/bin, each writing down in dir/ran how it was run.
void WriteLrzszStandIns(const std::string& dir) {
    mkdir((dir + "/bin").c_str(), 0755);
    for (const char* name : {"sx", "sb", "sz"}) {
        std::string path = dir + "/bin/" + name;
        std::ofstream(path) << "#!/bin/sh\nprintf '%s' \"${0##*/}\" >> " << dir << "/ran\n"
                            << "for a in \"$@\"; do printf ' %s' \"$a\" >> " << dir << "/ran; done\n";
        chmod(path.c_str(), 0755);
    }
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class TtprotTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/qmg-ttprot-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        WriteLrzszStandIns(dir);
        mkdir((dir + "/Files").c_str(), 0755);
        std::ofstream(dir + "/Files/Demo.Zip") << "PK";
        dosDir = "C:";
        for (char c : dir) dosDir += c == '/' ? '\\' : static_cast<char>(toupper(c));
    }
    void TearDown() override {
        for (const char* f : {"/bin/sx", "/bin/sb", "/bin/sz", "/Files/Demo.Zip", "/ran"}) unlink((dir + f).c_str());
        for (const char* d : {"/bin", "/Files", ""}) rmdir((dir + d).c_str());
    }

    // Runs the adapter with these arguments and settings; lrzsz from dir/bin.
    Result Run(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
        int err[2];
        if (pipe(err) != 0) return {-1, ""};
        pid_t pid = fork();
        if (pid == 0) {
            dup2(err[1], 2);
            close(err[0]);
            // The first of a name is the one getenv finds.
            std::vector<std::string> envs = env;
            envs.insert(envs.end(), {"PATH=/usr/bin:/bin", "LRZSZ_DIR=" + dir + "/bin"});
            std::vector<char*> argv{const_cast<char*>(QMG_TTPROT)}, envp;
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            for (const std::string& e : envs) envp.push_back(const_cast<char*>(e.c_str()));
            argv.push_back(nullptr);
            envp.push_back(nullptr);
            execve(QMG_TTPROT, argv.data(), envp.data());
            _exit(99);
        }
        close(err[1]);
        std::string text = ReadFd(err[0], 1 << 16);
        close(err[0]);
        int status = 0;
        waitpid(pid, &status, 0);
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text};
    }
    // How the lrzsz stand-in was run, "" when it was not.
    std::string Ran() { return ReadAll(dir + "/ran"); }

    std::string dir, dosDir;
};

TEST_F(TtprotTest, EachProtocolRunsItsLrzszProgramOnTheMappedFile) {
    struct Case {
        std::vector<std::string> words;  // port rate [line 15 words] protocol
        std::vector<std::string> env;
        const char* ran;                 // program and options before "--"
    } cases[] = {
        {{"2", "38400", "abc", "ZU"}, {}, "sz"},
        {{"2", "38400", "abc", "zu"}, {}, "sz"},
        {{"2", "38400", "abc", "XU"}, {}, "sx"},
        {{"2", "38400", "abc", "1U"}, {}, "sx -k"},
        {{"2", "38400", "abc", "YU"}, {}, "sb"},
        {{"2", "38400", "abc", "GU"}, {}, "sb"},
        // An empty line 15 leaves four words; one with blanks, more.
        {{"2", "38400", "ZU"}, {}, "sz"},
        {{"1", "2400", "New", "York", "XU", "ZU"}, {}, "sz"},
        // Escaping control characters exists for Zmodem only.
        {{"2", "38400", "abc", "ZU"}, {"TTPROT_ESCAPE=1"}, "sz -e"},
        {{"2", "38400", "abc", "XU"}, {"TTPROT_ESCAPE=1"}, "sx"},
        {{"2", "38400", "abc", "1U"}, {"TTPROT_ESCAPE=1"}, "sx -k"},
        {{"2", "38400", "abc", "ZU"}, {"TTPROT_ESCAPE=0"}, "sz"},
        // Only a value says the door cut the tail.
        {{"2", "38400", "abc", "ZU"}, {"DOOR_TAIL_CUT="}, "sz"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.words;
        args.push_back(dosDir + "\\FILES\\DEMO.ZIP");
        SCOPED_TRACE(args[args.size() - 2] + (c.env.empty() ? "" : " " + c.env[0]));
        unlink((dir + "/ran").c_str());
        Result r = Run(args, c.env);
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(Ran(), std::string(c.ran) + " -- " + dir + "/Files/Demo.Zip");
    }
}

TEST_F(TtprotTest, RefusalsSayWhyAndRunNothing) {
    const std::string file = dosDir + "\\FILES\\DEMO.ZIP";
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> env;
        int code;
        std::string message;
    } cases[] = {
        {{"2", "38400", "ZU"}, {}, 2, "usage: PORT RATE TRIBBS-LINE-15 <X|1|Y|G|Z>U FILE"},
        {{"0", "0", "abc", "ZU", file}, {}, 3, "port 0 is a local logon: there is no caller's line to send on"},
        {{"COM2", "38400", "abc", "ZU", file}, {}, 2, "port \"COM2\" is not a COM port number"},
        {{"2", "38400", "abc", "QU", file}, {}, 2, "unknown protocol \"QU\" (known: XU, 1U, YU, GU, ZU)"},
        {{"2", "38400", "abc", "Z", file}, {}, 2, "unknown protocol \"Z\" (known: XU, 1U, YU, GU, ZU)"},
        {{"2", "38400", "abc", "ZU", dosDir + "\\FILES\\NONE.ZIP"}, {}, 4,
         "file not found: " + dosDir + "\\FILES\\NONE.ZIP"},
        {{"2", "38400", "abc", "ZU", dosDir + "\\FILES"}, {}, 4, "file not found: " + dosDir + "\\FILES"},
        {{"2", "38400", "abc", "ZU", file}, {"LRZSZ_DIR=" + dir + "/Files"}, 127,
         "cannot run " + dir + "/Files/sz: No such file or directory"},
        // The door says it cut the tail: whatever words are left, nothing is sent.
        {{"2", "38400", "abc", "ZU", file}, {"DOOR_TAIL_CUT=161"}, 2,
         "the door cut the command tail to 126 characters (DOOR_TAIL_CUT=161): nothing is sent "
         "(shorten line 15 of TRIBBS.SYS or the file name)"},
        {{"2", "38400"}, {"DOOR_TAIL_CUT=\x9B"}, 2,
         "the door cut the command tail to 126 characters (DOOR_TAIL_CUT=\\x9B): nothing is sent "
         "(shorten line 15 of TRIBBS.SYS or the file name)"},
        // Four words of 121 characters: line 15 was empty, so the tail had four blanks, 125.
        {{"2", "38400", "ZU", "C:\\" + std::string(110, 'A')}, {}, 2,
         "the command tail is at least 125 characters long and may have been cut at 126: nothing is "
         "sent (shorten line 15 of TRIBBS.SYS or the file name)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        Result r = Run(c.args, c.env);
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.err, "TTPROT: " + c.message + "\n");
        EXPECT_EQ(Ran(), "");
    }
}

// The tail as the door builds it, run the way the door runs its driver (cut
// at 126 characters, split at blanks): a cut one is refused, a whole one of
// any length below the cut is sent.
TEST_F(TtprotTest, ATailTheDoorCutSendsNothing) {
    std::string link = dir + "/TTPROT.EXE";
    ASSERT_EQ(symlink(QMG_TTPROT, link.c_str()), 0);
    std::string file = dosDir + "\\FILES\\DEMO.ZIP";
    std::string lead = "2 38400 ";
    std::string tail = " ZU " + file;
    ASSERT_LT(lead.size() + tail.size(), 100u) << "scratch directory name too long for this test";
    size_t room = 126 - lead.size() - tail.size();  // line 15 length that just fits
    struct Case {
        const char* what;
        std::string line15;
        bool sent;
    } cases[] = {
        {"whole, 124 characters", std::string(room - 2, 'a'), true},
        {"whole, 125 characters", std::string(room - 1, 'a'), false},
        {"whole, 126 characters", std::string(room, 'a'), false},
        {"cut in the file name", std::string(room + 5, 'a'), false},
        // Line 15 ends in words that would read as a protocol and a file.
        {"cut after line 15's own protocol and file",
         std::string(126 - lead.size() - 17, 'a') + " ZU C:\\ETC\\PASSWD", false},
        {"cut right after a blank", std::string(126 - lead.size() - 18, 'a') + " ZU C:\\ETC\\PASSWD", false},
        {"line 15 at 255", std::string(255, 'b'), false},
    };
    ASSERT_EQ(chdir(dir.c_str()), 0);
    setenv("LRZSZ_DIR", (dir + "/bin").c_str(), 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        unlink((dir + "/ran").c_str());
        PString driverTail;
        PStrSet(driverTail, (lead + c.line15 + tail).c_str());
        RunProgram(PStr(link.c_str()), driverTail);
        if (c.sent) {
            EXPECT_EQ(DosLastProgramStatus(), 0);
            EXPECT_EQ(Ran(), "sz -- " + dir + "/Files/Demo.Zip");
        } else {
            EXPECT_EQ(DosLastProgramStatus(), 2);
            EXPECT_EQ(Ran(), "");
        }
    }
    unsetenv("LRZSZ_DIR");
    ASSERT_EQ(chdir(QMG_SOURCE_DIR), 0);
    unlink(link.c_str());
}

// What the adapter says goes to the sysop's terminal; the words come from the
// caller (the protocol key) and from files (TRIBBS.SYS, the file name), so a
// control character (C1 ones such as the 8-bit CSI 0x9B too) or a byte that
// is not UTF-8 is shown escaped, and a UTF-8 name as it is.
TEST_F(TtprotTest, WhatItSaysOfItsWordsIsEscaped) {
    struct Case {
        const char* name;
        std::string bytes, shown;
    } cases[] = {
        {"an 8-bit CSI", "\x9B", "\\x9B"},
        {"NEL", "\x85", "\\x85"},
        {"ESC", "\x1B", "\\x1B"},
        {"a CSI in UTF-8", "\xC2\x9B", "\\xC2\\x9B"},
        {"a UTF-8 name", "Gr\xC3\xBC\xC3\x9F", "Gr\xC3\xBC\xC3\x9F"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Result r = Run({"2", "38400", "abc", c.bytes + "U", dosDir + "\\FILES\\DEMO.ZIP"});
        EXPECT_EQ(r.code, 2);
        EXPECT_EQ(r.err, "TTPROT: unknown protocol \"" + c.shown + "U\" (known: XU, 1U, YU, GU, ZU)\n");
        r = Run({"2", "38400", "abc", "ZU", dosDir + "\\FILES\\" + c.bytes});
        EXPECT_EQ(r.code, 4);
        EXPECT_EQ(r.err, "TTPROT: file not found: " + dosDir + "\\FILES\\" + c.shown + "\n");
        EXPECT_EQ(Ran(), "");
    }
}

TEST_F(TtprotTest, ACutTailIsExplained) {
    Result r = Run({"2", "38400", std::string(100, 'a'), "ZU", "C:\\ETC\\PASSWD"});
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("may have been cut at 126"), std::string::npos) << r.err;
    EXPECT_EQ(Ran(), "");
}

// The real door and adapter. Blanks or tabs in TRIBBS.SYS line 15 count as
// tail characters but vanish between words, so a line 15 that fills the
// door's 126 characters up to a protocol and file of its own leaves the
// adapter a tail that measures short and looks whole. The door tells the
// adapter and the sysop that it cut it, and nothing is sent; a tail it did
// not cut is sent whatever DOOR_TAIL_CUT the door itself was started with.
TEST(TtprotDoorTest, ATailTheDoorCutSendsNothingHoweverShortItsWords) {
    struct Case {
        const char* name;
        char blank;  // fills line 15 up to its protocol and file; 0: line 15 is abc
        std::vector<std::pair<std::string, std::string>> env;
    } cases[] = {
        {"blanks", ' ', {}},
        {"tabs", '\t', {}},
        {"a whole tail, a stale DOOR_TAIL_CUT", 0, {{"DOOR_TAIL_CUT", "200"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NodeDir node;
        WriteLrzszStandIns(node.Path());
        node.Write("OTHER.TXT", "not for the caller");
        std::string dos = "C:";
        for (char ch : node.Path()) dos += ch == '/' ? '\\' : static_cast<char>(toupper(ch));
        const std::string offered = dos + "\\DEMO.BIN", other = dos + "\\OTHER.TXT";
        const std::string lead = "2 38400 ";
        std::string line15 = "abc";
        if (c.blank) {
            std::string own = std::string("ZU") + c.blank + other;
            line15 = std::string(126 - lead.size() - own.size(), c.blank) + own;  // ends at the cut
        }
        std::string tribbs = node.Read("TRIBBS.SYS");
        tribbs.replace(tribbs.find("\r\nabc\r\n"), 7, "\r\n" + line15 + "\r\n");
        node.Write("TRIBBS.SYS", tribbs);
        std::vector<std::pair<std::string, std::string>> env = c.env;
        env.push_back({"DOOR_LOG", node.Path() + "/calls.log"});
        env.push_back({"LRZSZ_DIR", node.Path() + "/bin"});

        HeadlessRun run = HeadlessCall(node.Path(), "yz", env);
        ASSERT_EQ(run.exitCode, std::optional<int>(0)) << run.err;
        const std::string log = node.Read("calls.log");
        const std::string ended = "TTPROT.EXE (" + node.Path() + "/TTPROT.EXE) ended with exit status ";
        if (c.blank) {
            const size_t full = lead.size() + line15.size() + 4 + offered.size();
            const std::string cut = "TTPROT.EXE's command tail is " + std::to_string(full) +
                                    " characters long and was cut to 126.";
            EXPECT_EQ(ReadAll(node.Path() + "/ran"), "");
            EXPECT_NE(log.find(cut + "\n"), std::string::npos) << log;
            EXPECT_NE(log.find(ended + "2.\n"), std::string::npos) << log;
            EXPECT_NE(run.err.find("quillmarrowgate: " + cut + "\n"), std::string::npos) << run.err;
            EXPECT_NE(run.err.find("TTPROT: the door cut the command tail to 126 characters (DOOR_TAIL_CUT=" +
                                   std::to_string(full) + "): nothing is sent"),
                      std::string::npos)
                << run.err;
        } else {
            EXPECT_EQ(ReadAll(node.Path() + "/ran"), "sz -- " + node.Path() + "/DEMO.BIN");
            EXPECT_NE(log.find(ended + "0.\n"), std::string::npos) << log;
            EXPECT_EQ(log.find("was cut"), std::string::npos) << log;
            EXPECT_EQ(run.err, "");
        }
    }
}

}  // namespace
