// The door's own command line, through the real binary: --help and --version
// only as the single argument, -h alone a usage error; every other command
// line is the door's, read as a configuration file name.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fd_read.h"

namespace {

struct Ended {
    int code = -1;
    std::string out, err;
};

// The real binary without a terminal (its own session), input from /dev/null.
Ended Door(const std::vector<std::string>& args) {
    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0) return {};
    pid_t pid = fork();
    if (pid == 0) {
        setsid();
        dup2(out[1], 1);
        dup2(err[1], 2);
        close(out[0]);
        close(err[0]);
        int devNull = open("/dev/null", O_RDONLY);
        if (devNull < 0 || dup2(devNull, 0) < 0) _exit(97);
        if (chdir("/tmp") != 0) _exit(98);
        std::vector<char*> argv{const_cast<char*>(QMG_BINARY)};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(QMG_BINARY, argv.data());
        _exit(99);
    }
    close(out[1]);
    close(err[1]);
    Ended r;
    r.out = ReadFd(out[0], 1 << 16);
    r.err = ReadFd(err[0], 1 << 16);
    close(out[0]);
    close(err[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

const char kTry[] = "Try 'quillmarrowgate --help' for more information.\n";

TEST(CommandLineTest, EachCommandLineAnswersAsDocumented) {
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string out;                // exact, or its start when outPrefix
        bool outPrefix;
        std::vector<std::string> err;  // in this order on standard error
    };
    const Case cases[] = {
        {{"--help"}, 0, "Usage: quillmarrowgate CONFIGFILE [/L | IRQ]\n", true, {}},
        {{"--version"}, 0, "quillmarrowgate 1.0\nCopyright (C) 2026 the Quillmarrowgate developers\n", false, {}},
        // A usage error.
        {{"-h"}, 1, "", false, {"-h", kTry}},
        // No argument: the door's own message and its exit code, then the hint.
        {{}, 0, "", false, {"\xE2\x96\xA0 ERROR: Config file name not specified on command line!\n", kTry}},
        // Anything else is a configuration file name.
        {{"--help", "/L"}, 0, "", false, {"ERROR: Unable to open file '--help'!"}},
        {{"--version", "--help"}, 0, "", false, {"ERROR: Unable to open file '--version'!"}},
        {{"--HELP"}, 0, "", false, {"ERROR: Unable to open file '--HELP'!"}},
        {{"-h", "/L"}, 0, "", false, {"ERROR: Unable to open file '-h'!"}},
        {{"--version=1"}, 0, "", false, {"ERROR: Unable to open file '--version=1'!"}},
    };
    for (const Case& c : cases) {
        std::string name;
        for (const std::string& a : c.args) name += a + " ";
        SCOPED_TRACE("arguments: " + name);
        Ended r = Door(c.args);
        EXPECT_EQ(r.code, c.code);
        if (c.outPrefix) {
            EXPECT_EQ(r.out.rfind(c.out, 0), 0u) << r.out;
        } else {
            EXPECT_EQ(r.out, c.out);
        }
        size_t at = 0;
        for (const std::string& said : c.err) {
            at = r.err.find(said, at);
            EXPECT_NE(at, std::string::npos) << "\"" << said << "\" in\n" << r.err;
            if (at == std::string::npos) break;
        }
        if (c.err.empty()) {
            EXPECT_EQ(r.err, "");
        }
        if (c.code != 0 || c.args.empty()) {
            EXPECT_EQ(r.err.find("Try"), r.err.rfind("Try")) << "said once: " << r.err;
        } else {
            EXPECT_EQ(r.err.find("Try"), std::string::npos) << r.err;
        }
    }
}

TEST(CommandLineTest, HelpNamesEveryLineKindOptionAndSetting) {
    Ended help = Door({"--help"});
    ASSERT_EQ(help.code, 0);
    const char* const named[] = {
        // DOOR_COMn: every kind of line, every option.
        "DOOR_COM1", "DOOR_COM4", "/dev/ttyS0", "fd:N", "stdio", "listen:[HOST:]PORT",
        "connect:HOST:PORT", "unix:PATH", ",telnet", ",utf8", ",vt", ",irq=N",
        // Every environment setting the door or its adapter reads.
        "DOOR_CONSOLE", "DOOR_LOG", "DOOR_EXIT_STATUS", "TTPROT_ESCAPE", "LRZSZ_DIR", "COMSPEC",
        "quillmarrowgate(1)"};
    for (const char* word : named) EXPECT_NE(help.out.find(word), std::string::npos) << word << "\n" << help.out;
    // Fits an 80-column terminal.
    size_t from = 0;
    for (size_t nl; (nl = help.out.find('\n', from)) != std::string::npos; from = nl + 1)
        EXPECT_LE(nl - from, 79u) << help.out.substr(from, nl - from);
}

}  // namespace
