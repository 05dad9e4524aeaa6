// What `cmake --install` puts where, and the Debian package `cpack -G DEB`
// makes of the same build: its file list, and a door that runs from it.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

// Runs a command with /bin/sh; its standard output, and its status in *status.
std::string Output(const std::string& command, int* status) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) {
        *status = -1;
        return out;
    }
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    *status = pclose(p);
    return out;
}

bool Executable(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

bool Have(const char* program) {
    return std::system(("command -v " + std::string(program) + " >/dev/null 2>&1").c_str()) == 0;
}

class InstallTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/qmg-install-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override {
        int status;
        Output("rm -rf '" + dir + "'", &status);
    }
    std::string dir;
};

// The files a sysop's install must have, below the prefix /usr.
const char* const kExecutables[] = {"usr/bin/quillmarrowgate", "usr/libexec/quillmarrowgate/ttprot",
                                    "usr/share/doc/quillmarrowgate/examples/TTPROT.EXE"};
const char* const kFiles[] = {"usr/share/man/man1/quillmarrowgate.1.gz", "usr/share/doc/quillmarrowgate/README.md",
                              "usr/share/doc/quillmarrowgate/changelog.gz",
                              "usr/share/doc/quillmarrowgate/examples/door.cfg",
                              "usr/share/doc/quillmarrowgate/examples/TRIBBS.SYS",
                              "usr/share/doc/quillmarrowgate/examples/dropfiles/door32/DOOR32.SYS"};

TEST_F(InstallTest, InstallPutsDoorAdapterManPageAndExamplesInPlace) {
    int status;
    std::string log = Output("DESTDIR='" + dir + "/root' '" QMG_CMAKE "' --install '" QMG_BUILD_DIR
                             "' --prefix /usr 2>&1",
                             &status);
    ASSERT_EQ(status, 0) << log;
    for (const char* f : kExecutables) EXPECT_TRUE(Executable(dir + "/root/" + f)) << f;
    for (const char* f : kFiles) EXPECT_EQ(access((dir + "/root/" + f).c_str(), R_OK), 0) << f;

    std::string version = Output("'" + dir + "/root/usr/bin/quillmarrowgate' --version", &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(version.substr(0, version.find('\n') + 1), "quillmarrowgate 1.0\n");
    // The installed adapter is the real one (it refuses a local logon).
    Output("'" + dir + "/root/usr/libexec/quillmarrowgate/ttprot' 0 0 abc ZU C:\\X 2>/dev/null", &status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << status;
}

// The Debian package of this build, made in dir/pkg; its path, or "".
std::string MakePackage(const std::string& dir) {
    int status;
    std::string log = Output("cd '" + dir + "' && '" QMG_CPACK "' -G DEB -B '" + dir + "/pkg' --config '" QMG_BUILD_DIR
                             "/CPackConfig.cmake' 2>&1",
                             &status);
    EXPECT_EQ(status, 0) << log;
    std::string deb = Output("ls '" + dir + "'/pkg/*.deb 2>/dev/null", &status);
    if (status != 0) return "";
    deb.erase(deb.find_last_not_of('\n') + 1);
    return deb;
}

TEST_F(InstallTest, DebianPackageHoldsTheInstallAndRuns) {
    if (!Have(QMG_CPACK) || !Have("dpkg-deb")) GTEST_SKIP() << "cpack or dpkg-deb is not installed";
    int status;
    std::string deb = MakePackage(dir);
    ASSERT_NE(deb, "");

    std::string list = Output("dpkg-deb -c '" + deb + "'", &status);
    ASSERT_EQ(status, 0);
    for (const char* f : kExecutables) {
        size_t at = list.find(std::string(" ./") + f + "\n");
        ASSERT_NE(at, std::string::npos) << f << list;
        size_t line = list.rfind('\n', at);
        EXPECT_EQ(list.compare(line == std::string::npos ? 0 : line + 1, 4, "-rwx"), 0) << f << list;
    }
    for (const char* f : kFiles) EXPECT_NE(list.find(std::string(" ./") + f + "\n"), std::string::npos) << f << list;

    std::string depends = Output("dpkg-deb -f '" + deb + "' Depends", &status);
    // The door carries libstdc++ and ncurses in itself (a shorter start);
    // what it still loads is glibc, and ncurses' terminfo comes with the
    // essential ncurses-base.
    EXPECT_NE(depends.find("libc6"), std::string::npos) << depends;

    // Unpacked, the door runs and finds its libraries.
    ASSERT_EQ(Output("dpkg-deb -x '" + deb + "' '" + dir + "/x'", &status), "");
    ASSERT_EQ(status, 0);
    std::string version = Output("'" + dir + "/x/usr/bin/quillmarrowgate' --version", &status);
    EXPECT_EQ(version.substr(0, version.find('\n') + 1), "quillmarrowgate 1.0\n");
    EXPECT_EQ(status, 0);
}

// What lintian says of the package at error and warning level. The one tag
// it may give is the missing copyright file, which waits on a licence; the
// static ncurses is overridden in the package, with its reason.
TEST_F(InstallTest, DebianPackageIsLintianClean) {
    if (!Have(QMG_CPACK) || !Have("lintian")) GTEST_SKIP() << "cpack or lintian is not installed";
    std::string deb = MakePackage(dir);
    ASSERT_NE(deb, "");
    int status;
    std::string said = Output("lintian --tag-display-limit 0 '" + deb + "' 2>/dev/null", &status);
    std::string left;
    size_t from = 0;
    for (size_t nl; (nl = said.find('\n', from)) != std::string::npos; from = nl + 1) {
        std::string line = said.substr(from, nl - from);
        if (line.rfind("E: ", 0) != 0 && line.rfind("W: ", 0) != 0) continue;
        if (line == "E: quillmarrowgate: no-copyright-file") continue;
        left += line + "\n";
    }
    EXPECT_EQ(left, "") << said;
}

}  // namespace
