// Benchmark support: the real door started headless (a new session, no
// terminal, standard streams on /dev/null) in its node directory, with a
// socket pair as COM2 (DOOR_COM2=fd:3). Returns the door's pid; callerFd is
// the caller's end of the line. Another program may stand in for the door,
// started the same way. With console, the sysop's terminal is that path
// (DOOR_CONSOLE), an xterm. The program is killed when the thread that
// started it ends, however it ends: start it from one that outlives it.
#pragma once
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

// A node directory under /tmp for one caller (Ada Lovelace, TRIBBS.SYS on
// COM2 at 38400, ANSI on), whose configuration names it; exits on failure.
inline std::string MakeBenchNode(const char* prefix) {
    std::string tmpl = std::string("/tmp/") + prefix + "-XXXXXX";
    if (!mkdtemp(tmpl.data())) std::exit(1);
    const std::string& dir = tmpl;
    std::ofstream(dir + "/door.cfg") << "TRIBBS\r\n" << dir << "/\r\n\r\n\r\n0\r\nC:\\DEMO.BIN\r\n"
                                     << "Download the demo\r\nPick a protocol\r\n";
    std::ofstream(dir + "/TRIBBS.SYS") << "1\r\nAda Lovelace\r\npw\r\n10\r\nN\r\nY\r\n60\r\n\r\n\r\n\r\n1\r\n2\r\n"
                                       << "38400\r\n\r\nabc\r\n";
    return dir;
}

// In the child of a fork: a session of its own in the node directory, the
// line on descriptor 3 as DOOR_COM2, standard streams on /dev/null.
inline void BecomeHeadlessChild(const std::string& nodeDir, int lineFd) {
    setsid();
    if (chdir(nodeDir.c_str()) != 0) _exit(120);
    dup2(lineFd, 3);
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    setenv("DOOR_COM2", "fd:3", 1);
}

inline pid_t StartHeadlessDoor(const std::string& nodeDir, int& callerFd, const char* program = QMG_BINARY,
                               const char* console = nullptr) {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) std::exit(1);
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(121);  // gone before the line above
        BecomeHeadlessChild(nodeDir, sv[1]);
        if (console) {
            setenv("DOOR_CONSOLE", console, 1);
            setenv("TERM", "xterm-256color", 1);
        }
        execl(program, program, "door.cfg", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(sv[1]);
    callerFd = sv[0];
    return pid;
}
