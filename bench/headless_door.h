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
#include <string>

inline pid_t StartHeadlessDoor(const std::string& nodeDir, int& callerFd, const char* program = QMG_BINARY,
                               const char* console = nullptr) {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) std::exit(1);
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(121);  // gone before the line above
        setsid();
        if (chdir(nodeDir.c_str()) != 0) _exit(120);
        dup2(sv[1], 3);
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        setenv("DOOR_COM2", "fd:3", 1);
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
