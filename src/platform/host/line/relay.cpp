// Handing the line to a program the door runs. The UART takes nothing while
// the program has it; where the line has processing a program knows nothing
// of (telnet), the thread relays between the program and the caller through
// it, over a socket pair.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "platform/host/fds.h"
#include "platform/host/line/host_line.h"

namespace {
constexpr int kFlushSeconds = 10;
}  // namespace

void HostLine::RelayToChild() {
    while (toChildPos_ < toChildLen_) {
        ssize_t w = write(relayFd_, toChild_ + toChildPos_, toChildLen_ - toChildPos_);
        if (w <= 0) {
            if (w < 0 && (errno == EAGAIN || errno == EINTR)) return;
            toChildPos_ = toChildLen_ = 0;  // the program has gone
            return;
        }
        toChildPos_ += static_cast<size_t>(w);
    }
    toChildPos_ = toChildLen_ = 0;
}

void HostLine::RelayFromChild() {
    Byte* tmp = scratch_;
    size_t max = std::min(size_t{8192}, codecs_.EncodeGrowth(true).Fits(OutRoom()));
    if (max == 0) return;
    ssize_t r = read(relayFd_, tmp, max);
    if (r <= 0) return;
    if (!Carrier()) return;
    outLen_ += codecs_.Encode(tmp, static_cast<size_t>(r), out_ + outLen_, true);
}

void HostLine::FinishRelay() {
    // Whatever the program wrote before it ended still goes to the caller.
    long long deadline = SteadyMicros() + 2000000;
    while (SteadyMicros() < deadline && !Dropping()) {
        size_t before = outLen_;
        RelayFromChild();
        WriteHost();
        if (outLen_ == 0 && before == 0) {
            pollfd p = {relayFd_, POLLIN, 0};
            if (poll(&p, 1, 0) <= 0) break;
        } else if (outLen_ > 0) {
            pollfd p = {end_->WriteFd(), POLLOUT, 0};
            poll(&p, 1, 50);
        }
        if (!Carrier()) break;
    }
    close(relayFd_);
    relayFd_ = -1;
    toChildPos_ = toChildLen_ = 0;
}

void HostLine::SetMode(Mode want) {
    if (mode_ == Mode::Relay && want != Mode::Relay) FinishRelay();
    codecs_.Restart();
    end_->ForProgram(want == Mode::Program);
    std::lock_guard<std::mutex> lock(mutex_);
    mode_ = want;
    cv_.notify_all();
}

void HostLine::Flush(int seconds) {
    {
        std::unique_lock<std::mutex> lock(mutex_);
        flushed_ = false;
        requested_flush_ = true;
    }
    Wake();
    {
        std::unique_lock<std::mutex> lock(mutex_);
        WaitOn(lock, std::chrono::seconds(seconds), [&] { return flushed_ || !carrier_ || stop_; });
        requested_flush_ = false;
    }
}

bool HostLine::HandOver(int& inFd, int& outFd) {
    Flush(kFlushSeconds);
    Mode want = Mode::Program;
    bool relay = codecs_.ForPrograms() || end_->ProgramsNeedRelay();
    if (relay) {
        int sv[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return false;
        for (int& end : sv) end = HostFdAside(end);
        fcntl(sv[1], F_SETFL, fcntl(sv[1], F_GETFL) | O_NONBLOCK);
        childFd_ = sv[0];
        relayFd_ = sv[1];
        want = Mode::Relay;
        // A caller who hung up before the relay existed was not told to it:
        // the program must see the end at once, not wait out its time-outs.
        if (!Carrier()) shutdown(relayFd_, SHUT_WR);
    }
    {
        std::unique_lock<std::mutex> lock(mutex_);
        requested_ = want;
    }
    Wake();
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!WaitOn(lock, std::chrono::hours(24), [&] { return mode_ == want || stop_; }))
            return false;  // the door ends, and the line's thread is held: no program
    }
    if (relay) {
        inFd = outFd = childFd_;
    } else {
        inFd = end_->ReadFd();
        outFd = end_->WriteFd();
    }
    return true;
}

void HostLine::TakeBack() {
    {
        std::unique_lock<std::mutex> lock(mutex_);
        requested_ = Mode::Uart;
    }
    Wake();
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // Once the door is told to end, a thread a blocking descriptor holds
        // is not waited for.
        if (!WaitOn(lock, std::chrono::hours(24), [&] { return mode_ == Mode::Uart || stop_; }))
            return;
    }
    if (childFd_ >= 0) close(childFd_);
    childFd_ = -1;
}
