// listen:[HOST:]PORT: waits for one TCP caller (loopback unless a host is
// named) and takes the call; the listening socket is closed once it has.
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/host/display.h"
#include "platform/host/host.h"
#include "platform/host/fds.h"
#include "platform/host/log.h"
#include "platform/host/tty.h"
#include "platform/host/line/end.h"
#include "platform/pc/video.h"

std::unique_ptr<LineEnd> LineOpenListen(const char* host, int port, char* error, size_t errorSize) {
    const char* node = host && *host ? host : "127.0.0.1";
    char service[16];
    std::snprintf(service, sizeof service, "%d", port);
    addrinfo hints = {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    int rc = getaddrinfo(node, service, &hints, &found);
    if (rc != 0) {
        std::snprintf(error, errorSize, "cannot listen on %s:%d: %s", node, port, gai_strerror(rc));
        return nullptr;
    }
    int listener = -1;
    int lastErrno = 0;
    for (addrinfo* a = found; a && listener < 0; a = a->ai_next) {
        int s = HostFdAside(socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol));
        if (s < 0) {
            lastErrno = errno;
            continue;
        }
        int one = 1;
        setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (bind(s, a->ai_addr, a->ai_addrlen) == 0 && listen(s, 1) == 0) {
            listener = s;
        } else {
            lastErrno = errno;
            close(s);
        }
    }
    freeaddrinfo(found);
    if (listener < 0) {
        std::snprintf(error, errorSize, "cannot listen on %s:%d: %s", node, port,
                      std::strerror(lastErrno));
        return nullptr;
    }
    char waiting[160], text[200];
    std::snprintf(waiting, sizeof waiting, "waiting for a caller on %s port %d", node, port);
    int n = std::snprintf(text, sizeof text, "quillmarrowgate: %s\n", waiting);
    HostLog(waiting);
    HostLinesKnown();  // the caller comes on this socket, never on the door's own descriptors
    if (DisplayActive()) {
        // On the local screen among the start-up lines, which start-up clears.
        ConsoleWrite("quillmarrowgate: ");
        ConsoleWriteLn(waiting);
        DisplayRefresh();
    } else {
        HostReport(text, static_cast<unsigned long>(n > 0 ? n : 0));
    }
    int caller = -1;
    while (caller < 0) {
        if (breakPending || endSignalPending) {
            close(listener);
            std::snprintf(error, errorSize, "stopped while waiting for a caller on %s:%d", node, port);
            return nullptr;
        }
        pollfd p = {listener, POLLIN, 0};
        if (poll(&p, 1, 200) <= 0) {
            DisplayRefresh();  // what times out on the sysop's screen (a note)
            continue;
        }
        caller = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    }
    close(listener);
    caller = HostFdAside(caller);
    int one = 1;
    setsockopt(caller, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);  // we coalesce ourselves
    return LineSocket(caller, true);
}
