// connect:HOST:PORT and unix:PATH: the BBS opened a server for the door and
// waits for it to connect back; that connection is the caller's line.
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/line_end.h"

// Turns a host and port, or a socket path, into a connected stream socket and wraps it with
// LineSocket as the caller's line. Both openers block in connect until it succeeds or fails. On
// failure they return nullptr with the reason in error, and no descriptor stays open.
std::unique_ptr<LineEnd> LineOpenConnect(const char* host, int port, char* error, size_t errorSize) {
    char service[16];
    std::snprintf(service, sizeof service, "%d", port);
    addrinfo hints = {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // The service is already decimal digits, so no service name lookup is needed.
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    int rc = getaddrinfo(host, service, &hints, &found);
    if (rc != 0) {
        std::snprintf(error, errorSize, "cannot connect to %s port %d: %s", host, port,
                      gai_strerror(rc));
        return nullptr;
    }
    int s = -1;
    // Kept apart from errno, which close and freeaddrinfo may change before the message is built;
    // with several addresses, the last failure is the one reported.
    int lastErrno = 0;
    // Every address the name has, in the resolver's order (IPv6 and IPv4).
    for (addrinfo* a = found; a && s < 0; a = a->ai_next) {
        s = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (s < 0) {
            lastErrno = errno;
            continue;
        }
        int r;
        do r = connect(s, a->ai_addr, a->ai_addrlen);
        while (r != 0 && errno == EINTR);
        if (r != 0) {
            lastErrno = errno;
            close(s);
            // Back to -1, so the loop goes on to the next address and the check after it sees that
            // none connected.
            s = -1;
        }
    }
    freeaddrinfo(found);
    if (s < 0) {
        std::snprintf(error, errorSize, "cannot connect to %s port %d: %s", host, port,
                      std::strerror(lastErrno));
        return nullptr;
    }
    int one = 1;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);  // the pump gathers writes itself
    return LineSocket(s, true);
}

std::unique_ptr<LineEnd> LineOpenUnix(const char* path, char* error, size_t errorSize) {
    sockaddr_un a = {};
    a.sun_family = AF_UNIX;
    // Equal length is refused too, since the terminating zero must fit: with a 108-byte sun_path,
    // 107 characters pass and 108 fail.
    if (std::strlen(path) >= sizeof a.sun_path) {
        std::snprintf(error, errorSize, "cannot connect to %s: the path is longer than %zu bytes",
                      path, sizeof a.sun_path - 1);
        return nullptr;
    }
    std::memcpy(a.sun_path, path, std::strlen(path) + 1);
    int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // A failed socket call skips connect and shares its error branch, with errno still its own.
    int r = s < 0 ? -1 : 0;
    if (r == 0) {
        do r = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
        while (r != 0 && errno == EINTR);
    }
    if (r != 0) {
        // Formatted before close, which could overwrite errno.
        std::snprintf(error, errorSize, "cannot connect to %s: %s", path, std::strerror(errno));
        if (s >= 0) close(s);
        return nullptr;
    }
    return LineSocket(s, true);
}
