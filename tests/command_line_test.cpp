// The door's own options: --help and --version, only as the single argument;
// every other command line is the door's, read as a configuration file name.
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

TEST(CommandLineTest, HelpAndVersionAloneAnswerAndEndWithZero) {
    Ended help = Door({"--help"});
    EXPECT_EQ(help.code, 0);
    EXPECT_EQ(help.out.rfind("Usage: quillmarrowgate CONFIGFILE [/L | IRQ]\n", 0), 0u) << help.out;
    EXPECT_NE(help.out.find("DOOR_COMn"), std::string::npos) << help.out;
    EXPECT_EQ(help.err, "");

    Ended version = Door({"--version"});
    EXPECT_EQ(version.code, 0);
    EXPECT_EQ(version.out, "Quillmarrowgate v1.0\n");
    EXPECT_EQ(version.err, "");
}

TEST(CommandLineTest, AnythingElseIsTheDoorsCommandLine) {
    struct Case {
        std::vector<std::string> args;
        const char* file;  // the configuration file the door then looks for
    } cases[] = {
        {{"--help", "/L"}, "--help"},
        {{"--version", "--help"}, "--version"},
        {{"--HELP"}, "--HELP"},
        {{"-h"}, "-h"},
        {{"--version=1"}, "--version=1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        Ended r = Door(c.args);
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find(std::string("ERROR: Unable to open file '") + c.file + "'!"), std::string::npos)
            << r.err;
    }
}

}  // namespace
