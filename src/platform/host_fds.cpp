#include "platform/host_fds.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>

namespace {
constexpr int kNoted = 1024;  // the numbers a BBS hands over in practice
bool noted = false;
bool openAtStart[kNoted];
}  // namespace

void HostNoteStartDescriptors() {
    // One poll over every number: a closed one comes back POLLNVAL.
    // (poll takes no more entries than the process may open descriptors).
    static pollfd probe[kNoted];
    rlimit limit;
    nfds_t count = kNoted;
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < count) count = limit.rlim_cur;
    for (int fd = 0; fd < kNoted; ++fd) probe[fd] = {fd, 0, 0};
    int r;
    do r = poll(probe, count, 0);
    while (r < 0 && errno == EINTR);
    if (r < 0) return;
    for (nfds_t fd = 0; fd < count; ++fd) openAtStart[fd] = !(probe[fd].revents & POLLNVAL);
    noted = true;
}

bool HostFdWasOpenAtStart(int fd) {
    if (!noted || fd >= kNoted) return true;
    return fd >= 0 && openAtStart[fd];
}

int HostFdAside(int fd) {
    if (fd < 0) return fd;
    int high = fcntl(fd, F_DUPFD_CLOEXEC, kOwnFdBase);
    if (high < 0) {
        fcntl(fd, F_SETFD, FD_CLOEXEC);
        return fd;
    }
    close(fd);
    return high;
}
