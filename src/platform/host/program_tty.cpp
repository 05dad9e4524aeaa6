// The pty of a program run on a sysop's terminal that the door does not
// control, and the relay between the two: the sysop's keys into the pty's
// master, the program's output out of it, the window size along.
#include "platform/pc/machine.h"
#include "platform/host/program_tty.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "platform/host/crash.h"
#include "platform/host/fds.h"
#include "platform/host/tty.h"
#include "platform/host/wait.h"

namespace {
// The last output is waited for this long after the program's end, as long
// as it keeps coming (a job it left behind may hold the pty), at most kDrainMillis.
constexpr int kDrainQuietMillis = 100;
constexpr int64_t kDrainMillis = 1000;

int sysop = -1;   // the sysop's terminal (the display's descriptor, not closed here)
int master = -1;  // the program's pty; -1 once hung up
termios sysopModes;  // as the program found them, given back at the end
bool modesTaken = false;
bool programSideOpen = false;  // someone holds the pty's slave
winsize size;

// The sysop's keys on their way to the program, when its pty took only part.
char keys[4096];
size_t keysLength = 0, keysSent = 0;

int OpenSlave(int m) {
    if (grantpt(m) != 0 || unlockpt(m) != 0) return -1;
    // By the master itself where the kernel can, never by a name that
    // something could swap meanwhile.
    int s = ioctl(m, TIOCGPTPEER, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (s >= 0) return s;
    char name[128];
    if (ptsname_r(m, name, sizeof name) != 0) return -1;
    return open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
}

void FollowSize() {
    winsize now;
    if (ioctl(sysop, TIOCGWINSZ, &now) != 0) return;
    if (now.ws_row == size.ws_row && now.ws_col == size.ws_col && now.ws_xpixel == size.ws_xpixel &&
        now.ws_ypixel == size.ws_ypixel)
        return;
    size = now;
    ioctl(master, TIOCSWINSZ, &size);  // the program's foreground job gets SIGWINCH
}

// The sysop's terminal is gone: the program's terminal goes too, and the
// program gets the hang-up a closed terminal window gives.
void HangUp() {
    close(master);
    master = -1;
    programSideOpen = false;
    keysLength = keysSent = 0;
}

// The program's output to the sysop's terminal; false when nothing more can
// come (no one holds the slave).
bool MoveOutput() {
    char buf[4096];
    ssize_t n = read(master, buf, sizeof buf);
    if (n > 0) {
        MachineWriteAll(sysop, buf, static_cast<size_t>(n));
        return true;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
    return false;  // EIO: every descriptor of the slave is closed
}

void SendKeys() {
    while (keysSent < keysLength) {
        ssize_t w = write(master, keys + keysSent, keysLength - keysSent);
        if (w < 0 && errno == EINTR) continue;
        if (w < 0 && errno == EAGAIN) return;  // the program does not read: the rest waits
        if (w <= 0) break;  // no one holds the program's side to read them
        keysSent += static_cast<size_t>(w);
    }
    keysLength = keysSent = 0;
}
}  // namespace

int HostProgramTtyOpen(int sysopFd) {
    if (sysopFd < 0 || HostIsControllingTerminal(sysopFd)) return kProgramTerminalInherited;
    int m = HostFdAside(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    int s = m >= 0 ? HostFdAside(OpenSlave(m)) : -1;
    if (s < 0) {
        if (m >= 0) close(m);
        return kProgramTerminalNone;
    }
    sysop = sysopFd;
    master = m;
    programSideOpen = true;
    keysLength = keysSent = 0;
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    // The program's terminal behaves as the sysop's did before the door took
    // it; the sysop's passes every byte through (the pty does the rest).
    modesTaken = tcgetattr(sysop, &sysopModes) == 0;
    if (modesTaken) {
        HostCrashNoteModes(sysop, sysopModes);
        tcsetattr(s, TCSANOW, &sysopModes);
        termios raw = sysopModes;
        cfmakeraw(&raw);
        tcsetattr(sysop, TCSANOW, &raw);
    }
    size = {};
    FollowSize();
    return s;
}

void HostProgramTtyRelay(int wakeFd, int maxMillis) {
    pollfd p[3];
    nfds_t n = 0;
    if (wakeFd >= 0) p[n++] = {wakeFd, POLLIN, 0};
    int sysopAt = -1, masterAt = -1;
    if (master >= 0 && keysLength == 0) {
        sysopAt = static_cast<int>(n);
        p[n++] = {sysop, POLLIN, 0};
    }
    if (master >= 0 && (programSideOpen || keysLength > 0)) {
        masterAt = static_cast<int>(n);
        short events = static_cast<short>((programSideOpen ? POLLIN : 0) | (keysLength ? POLLOUT : 0));
        p[n++] = {master, events, 0};
    }
    int ready = poll(p, n, maxMillis);
    if (master < 0) return;
    // Checked at every turn, so a resize reaches the program before the keys
    // typed after it (no SIGWINCH comes for a terminal that is not ours).
    FollowSize();
    if (ready <= 0) return;
    if (sysopAt >= 0 && (p[sysopAt].revents & (POLLIN | POLLHUP | POLLERR))) {
        ssize_t got = read(sysop, keys, sizeof keys);
        if (got > 0) {
            keysLength = static_cast<size_t>(got);
        } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
            HangUp();
            return;
        }
    }
    if (keysLength > 0) SendKeys();
    if (masterAt >= 0 && programSideOpen && (p[masterAt].revents & (POLLIN | POLLHUP | POLLERR)))
        programSideOpen = MoveOutput();
}

void HostProgramTtyClose() {
    if (master >= 0) {
        int64_t end = HostMonotonicMicros() / 1000 + kDrainMillis;
        while (programSideOpen && HostMonotonicMicros() / 1000 < end) {
            pollfd p = {master, POLLIN, 0};
            if (poll(&p, 1, kDrainQuietMillis) <= 0) break;
            programSideOpen = MoveOutput();
        }
        close(master);
        master = -1;
    }
    if (modesTaken) {
        tcsetattr(sysop, TCSANOW, &sysopModes);
        HostCrashForgetModes(sysop);
    }
    modesTaken = false;
    programSideOpen = false;
    keysLength = keysSent = 0;
    sysop = -1;
}
