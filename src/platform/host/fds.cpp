#include "platform/pc/machine.h"
#include "platform/host/fds.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>

namespace {
constexpr int kNoted = 1024;  // the numbers a BBS hands over in practice
bool noted = false;
bool openAtStart[kNoted];
int ownBase = kOwnFdBase;
bool limitRaised = false;
rlimit limitGiven;
}  // namespace

void HostNoteStartDescriptors() {
    // A poll over every number, a closed one comes back POLLNVAL (poll
    // takes no more entries than the process may open descriptors). In
    // steps of a kilobyte on the stack: a table for all of them would be
    // pages of the door's own for the whole call, used once.
    rlimit limit;
    bool haveLimit = getrlimit(RLIMIT_NOFILE, &limit) == 0;
    nfds_t count = kNoted;
    if (haveLimit && limit.rlim_cur < count) count = limit.rlim_cur;
    constexpr nfds_t kStep = 128;
    bool all = true;
    for (nfds_t first = 0; first < count && all; first += kStep) {
        pollfd probe[kStep];
        nfds_t n = count - first < kStep ? count - first : kStep;
        for (nfds_t i = 0; i < n; ++i) probe[i] = {static_cast<int>(first + i), 0, 0};
        int r;
        do r = poll(probe, n, 0);
        while (r < 0 && errno == EINTR);
        if (r < 0) all = false;
        for (nfds_t i = 0; i < n && all; ++i) openAtStart[first + i] = !(probe[i].revents & POLLNVAL);
    }
    noted = all;
    if (!haveLimit) return;
    constexpr rlim_t kWanted = kOwnFdBase + kOwnFdRoom;
    if (limit.rlim_cur < kWanted && limit.rlim_max > limit.rlim_cur) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max < kWanted ? limit.rlim_max : kWanted;
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0) {
            limitGiven = limit;
            limitRaised = true;
            limit = raised;
        }
    }
    if (limit.rlim_cur >= kWanted) {
        ownBase = kOwnFdBase;
    } else {
        rlim_t room = limit.rlim_cur / 2 < static_cast<rlim_t>(kOwnFdRoom) ? limit.rlim_cur / 2 : kOwnFdRoom;
        ownBase = static_cast<int>(limit.rlim_cur - room);
    }
}

bool HostFdWasOpenAtStart(int fd) {
    if (!noted || fd >= kNoted) return true;
    return fd >= 0 && openAtStart[fd];
}

int HostOwnFdBase() { return ownBase; }

int HostFdAside(int fd) {
    if (fd < 0) return fd;
    if (fd >= ownBase) {
        fcntl(fd, F_SETFD, FD_CLOEXEC);
        return fd;
    }
    int high = fcntl(fd, F_DUPFD_CLOEXEC, ownBase);
    if (high < 0) {
        fcntl(fd, F_SETFD, FD_CLOEXEC);
        return fd;
    }
    close(fd);
    return high;
}

void HostGiveBackFdLimit() {
    if (limitRaised) setrlimit(RLIMIT_NOFILE, &limitGiven);
}

namespace {
// The DOS services' descriptors (files, a program's pipes) go aside too.
const bool installed = [] {
    machineHost.fdAside = HostFdAside;
    return true;
}();
}  // namespace
