/*
 * Collects bytes in poll slices of 20 ms until enough came, the peer closed, a read failed or time
 * ran out, so a silent peer cannot hang a test.
 */
#include "support/fd_read.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

std::string ReadFd(int fd, size_t want, int ms) {
    std::string s;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (s.size() < want && std::chrono::steady_clock::now() < end) {
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0) continue;
        char buf[65536];
        ssize_t r = read(fd, buf, std::min(sizeof buf, want - s.size()));
        if (r <= 0) break;
        s.append(buf, static_cast<size_t>(r));
    }
    return s;
}
