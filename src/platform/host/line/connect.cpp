// connect:HOST:PORT and unix:PATH: the BBS opened a server for the door and
// waits for it to connect back; that connection is the caller's line.
// Resolving the name and connecting take at most kConnectSeconds together,
// and a hang-up, a termination or Ctrl-Break ends them at once.
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <system_error>
#include <thread>

#include "platform/host/clock.h"
#include "platform/host/host.h"
#include "platform/host/fds.h"
#include "platform/host/line/end.h"
#include "platform/host/wait.h"
#include "platform/pc/machine.h"

namespace {
constexpr int kConnectSeconds = 5;

int64_t NowMillis() { return HostMonotonicMicros() / 1000; }

bool Stopped() { return breakPending || endSignalPending; }

enum class Waited { Ready, TimedOut, Stopped };

// Waits until fd shows events (fd -1: none, a pause), the deadline passes
// or the door is told to stop; the wake-up pipe ends the wait at the signal
// itself.
Waited WaitUntil(int fd, short events, int64_t deadline) {
    for (;;) {
        if (Stopped()) return Waited::Stopped;
        int64_t left = deadline - NowMillis();
        if (left <= 0) return Waited::TimedOut;
        pollfd p[2] = {{HostWakeFd(), POLLIN, 0}, {fd, events, 0}};
        int r = poll(p, fd >= 0 ? 2 : 1, static_cast<int>(left < 1000 ? left : 1000));
        if (r <= 0) continue;
        if (p[0].revents) HostWakeDrain();
        if (fd >= 0 && p[1].revents) return Waited::Ready;
    }
}

// A lookup on a thread of its own, which the door can stop waiting for: the
// C library's resolver cannot be interrupted, and a silent name server would
// hold it for its own time-outs.
struct Lookup {
    std::string host, service;
    addrinfo hints = {};
    int done = -1;  // eventfd, readable once the answer is in
    int rc = EAI_SYSTEM;
    addrinfo* found = nullptr;
    std::atomic<bool> finished{false};
    ~Lookup() {
        if (found) freeaddrinfo(found);
        if (done >= 0) close(done);
    }
    void Run() {
        rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
        finished.store(true, std::memory_order_release);
        uint64_t one = 1;
        ssize_t ignored = write(done, &one, sizeof one);
        (void)ignored;
    }
};

// The addresses of host, or nullptr with why not in error.
std::shared_ptr<Lookup> Resolve(const char* host, int port, int64_t deadline, char* error, size_t errorSize) {
    auto lookup = std::make_shared<Lookup>();
    lookup->host = host;
    lookup->service = std::to_string(port);
    lookup->hints.ai_family = AF_UNSPEC;
    lookup->hints.ai_socktype = SOCK_STREAM;
    // An address needs no resolver.
    lookup->hints.ai_flags = AI_NUMERICSERV | AI_NUMERICHOST;
    lookup->rc = getaddrinfo(host, lookup->service.c_str(), &lookup->hints, &lookup->found);
    if (lookup->rc == EAI_NONAME) {
        lookup->hints.ai_flags = AI_NUMERICSERV;
        lookup->done = HostFdAside(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        bool started = false;
        if (lookup->done >= 0) {
            try {
                HostSignalsStayOnMain quiet;
                std::thread([lookup] { lookup->Run(); }).detach();
                started = true;
            } catch (const std::system_error&) {
            }
        }
        if (!started) {
            lookup->Run();
        } else {
            Waited w = Waited::Ready;
            while (!lookup->finished.load(std::memory_order_acquire) && w == Waited::Ready)
                w = WaitUntil(lookup->done, POLLIN, deadline);
            if (w == Waited::TimedOut && lookup->finished.load(std::memory_order_acquire)) w = Waited::Ready;
            if (w == Waited::Stopped) {
                std::snprintf(error, errorSize, "stopped while looking up %s", host);
                return nullptr;
            }
            if (w == Waited::TimedOut) {
                std::snprintf(error, errorSize, "cannot connect to %s port %d: the name was not resolved within %d s",
                              host, port, kConnectSeconds);
                return nullptr;
            }
        }
    }
    if (lookup->rc != 0) {
        std::snprintf(error, errorSize, "cannot connect to %s port %d: %s", host, port, gai_strerror(lookup->rc));
        return nullptr;
    }
    return lookup;
}

// A connected socket made blocking again (a program the door runs gets it
// as it is).
int Connected(int s) {
    fcntl(s, F_SETFL, fcntl(s, F_GETFL) & ~O_NONBLOCK);
    return s;
}
}  // namespace

std::unique_ptr<LineEnd> LineOpenConnect(const char* host, int port, char* error, size_t errorSize) {
    int64_t deadline = NowMillis() + kConnectSeconds * 1000;
    std::shared_ptr<Lookup> lookup = Resolve(host, port, deadline, error, errorSize);
    if (!lookup) return nullptr;
    int s = -1;
    int lastErrno = 0;
    bool timedOut = false;
    // Every address the name has, in the resolver's order (IPv6 and IPv4).
    for (addrinfo* a = lookup->found; a && s < 0 && !timedOut; a = a->ai_next) {
        s = HostFdAside(socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol));
        if (s < 0) {
            lastErrno = errno;
            continue;
        }
        int r = connect(s, a->ai_addr, a->ai_addrlen);
        if (r != 0 && (errno == EINPROGRESS || errno == EINTR)) {
            Waited w = WaitUntil(s, POLLOUT, deadline);
            if (w == Waited::Stopped) {
                close(s);
                std::snprintf(error, errorSize, "stopped while connecting to %s port %d", host, port);
                return nullptr;
            }
            int soError = ETIMEDOUT;
            socklen_t len = sizeof soError;
            if (w == Waited::TimedOut) timedOut = true;
            else if (getsockopt(s, SOL_SOCKET, SO_ERROR, &soError, &len) != 0) soError = errno;
            r = soError == 0 ? 0 : -1;
            errno = soError;
        }
        if (r != 0) {
            lastErrno = errno;
            close(s);
            s = -1;
        }
    }
    if (s < 0) {
        if (timedOut)
            std::snprintf(error, errorSize, "cannot connect to %s port %d: no connection within %d s", host, port,
                          kConnectSeconds);
        else
            std::snprintf(error, errorSize, "cannot connect to %s port %d: %s", host, port, std::strerror(lastErrno));
        return nullptr;
    }
    int one = 1;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);  // the pump gathers writes itself
    return LineSocket(Connected(s), true);
}

std::unique_ptr<LineEnd> LineOpenUnix(const char* path, char* error, size_t errorSize) {
    sockaddr_un a = {};
    a.sun_family = AF_UNIX;
    if (std::strlen(path) >= sizeof a.sun_path) {
        std::snprintf(error, errorSize, "cannot connect to %s: the path is longer than %zu bytes",
                      path, sizeof a.sun_path - 1);
        return nullptr;
    }
    std::memcpy(a.sun_path, path, std::strlen(path) + 1);
    int64_t deadline = NowMillis() + kConnectSeconds * 1000;
    int s = HostFdAside(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    int r = s < 0 ? -1 : 0;
    int lastErrno = errno;
    // A server whose queue is full refuses a non-blocking connect for now
    // (EAGAIN): try again until the deadline.
    while (r == 0) {
        if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) break;
        lastErrno = errno;
        if (lastErrno != EAGAIN && lastErrno != EINTR) {
            r = -1;
            break;
        }
        int64_t retry = NowMillis() + 50;
        if (WaitUntil(-1, 0, retry < deadline ? retry : deadline) == Waited::Stopped) {
            close(s);
            std::snprintf(error, errorSize, "stopped while connecting to %s", path);
            return nullptr;
        }
        if (NowMillis() >= deadline) {
            close(s);
            std::snprintf(error, errorSize, "cannot connect to %s: no connection within %d s", path, kConnectSeconds);
            return nullptr;
        }
    }
    if (r != 0) {
        std::snprintf(error, errorSize, "cannot connect to %s: %s", path, std::strerror(lastErrno));
        if (s >= 0) close(s);
        return nullptr;
    }
    return LineSocket(Connected(s), true);
}
