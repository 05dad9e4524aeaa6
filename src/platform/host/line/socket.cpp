// A stream socket as the caller's line (a TCP caller, a connection back to
// the BBS, a socket the BBS passed): never blocking, never a SIGPIPE, and
// dropping DTR closes the call.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/host/line/end.h"

bool LineEnd::CallerThere() const {
    pollfd p = {ReadFd(), POLLIN, 0};
    return !(poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLERR)));
}

namespace {
class SocketEnd : public LineEnd {
public:
    SocketEnd(int in, int out, bool owned) : in_(in), out_(out), owned_(owned) {}
    ~SocketEnd() override { Restore(); }
    int ReadFd() const override { return in_; }
    int WriteFd() const override { return out_; }
    ssize_t Read(Byte* buf, size_t n) override { return recv(in_, buf, n, MSG_DONTWAIT); }
    ssize_t Write(const Byte* buf, size_t n) override {
        return send(out_, buf, n, MSG_DONTWAIT | MSG_NOSIGNAL);
    }
    void HangUp() override { shutdown(in_, SHUT_RDWR); }
    // A peer that has closed reads as an orderly end, which poll alone
    // shows only as readable.
    bool CallerThere() const override {
        if (!LineEnd::CallerThere()) return false;
        pollfd p = {in_, POLLIN, 0};
        Byte peek;
        return !(poll(&p, 1, 0) == 1 && recv(in_, &peek, 1, MSG_PEEK | MSG_DONTWAIT) == 0);
    }
    void Restore() override {
        if (!owned_ || in_ < 0) return;
        close(in_);
        if (out_ != in_) close(out_);
        in_ = out_ = -1;
    }

private:
    int in_, out_;
    bool owned_;
};
}  // namespace

std::unique_ptr<LineEnd> LineSocket(int in, int out, bool owned) {
    return std::make_unique<SocketEnd>(in, out, owned);
}
