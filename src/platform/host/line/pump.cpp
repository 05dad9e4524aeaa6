// The line's thread: moves bytes between the far end and the UART through
// the codecs, polling the far end and a wake-up descriptor, never blocking
// the door. While the thread sleeps, a waiting door does the same work on
// its own thread (a reply out, the caller's bytes in).
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/host/clock.h"
#include "platform/host/host.h"
#include "platform/host/fds.h"
#include "platform/pc/invariant.h"
#include "platform/host/line/host_line.h"
#include "platform/pc/machine.h"
#include "platform/pc/pc.h"

namespace {
constexpr int kModemPollMillis = 20;
// A door that writes and then spins without waiting still gets its bytes
// out after this long.
constexpr long long kStrandedMicros = 2000;
// How long the thread leaves a caller's bytes to a door that waits on them,
// where the door cannot tell when it is away from its waits.
constexpr long kDoorFirstNanos = 30000;
// How long the door waits for the thread to finish a step before it leaves
// the line's work to the thread.
constexpr long long kDoorWorkWaitMicros = 500;

// The thread holds the work only for a step, which never blocks: the door
// waits that out (yielding) rather than hand a reply over to the thread.
bool TakeWork(std::unique_lock<std::mutex>& work) {
    if (work.try_lock()) return true;
    long long until = SteadyMicros() + kDoorWorkWaitMicros;
    do {
        std::this_thread::yield();
        if (work.try_lock()) return true;
    } while (SteadyMicros() < until);
    return false;
}
// Taking less than this from the UART is not worth a step: let it fill and
// hold the sender while the host is slow.
constexpr size_t kLeastTake = uart::kTransmitSize / 16;

std::atomic<HostLine*> live[4];

// The grace a line gets to send what it has once the door is told to end,
// and when a line first saw that it was told (0: not yet).
constexpr long long kEndGraceMicros = 250000;
std::atomic<long long> endingSince{0};
}  // namespace

bool HostLine::Dropping() {
    if (!endSignalReceived) return false;
    long long now = SteadyMicros();
    long long since = 0;
    if (endingSince.compare_exchange_strong(since, now)) since = now;
    return now - since >= kEndGraceMicros;
}

std::chrono::steady_clock::time_point HostLine::EndOfWait(std::chrono::steady_clock::time_point end) {
    if (!endSignalReceived) return end;
    Dropping();  // the grace runs from the first look
    auto since = std::chrono::steady_clock::time_point(std::chrono::microseconds(endingSince.load()));
    return std::min(end, since + std::chrono::microseconds(kEndGraceMicros) + std::chrono::milliseconds(100));
}

HostLine* HostLine::On(int com) {
    return com >= 1 && com <= 4 ? live[com - 1].load(std::memory_order_acquire) : nullptr;
}

HostLine::HostLine(int com, Uart& uart, std::unique_ptr<LineEnd> end, LineOptions options)
    : com_(com), uart_(uart), end_(std::move(end)) {
    // Door side first: screen clearing, then the character set, then telnet
    // on the wire. A line that asks the caller's terminal adds the first two
    // with the answer.
    if (options.vt && !options.askUtf8) codecs_.Push(LineVtCodec());
    if (options.utf8 && !options.askUtf8) codecs_.Push(LineUtf8Codec());
    if (options.telnet) codecs_.Push(LineTelnetCodec());
    if (options.askUtf8) {
        probe_ = std::make_unique<TerminalProbe>();
        probeVt_ = options.vt;
    }
    eventFd_ = HostFdAside(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    Require(eventFd_ >= 0, "the line's thread has its eventfd");
    lastControl_ = uart_.Control();  // DTR drops before this line were not its calls
    Byte lines = end_->HasModemLines()
                     ? end_->ModemLines()
                     : static_cast<Byte>(uart::MSR_CTS | uart::MSR_DSR | uart::MSR_DCD);
    // A caller who hung up before the door started has no carrier from the
    // first look, not from whenever the thread first reads.
    if (!end_->CallerThere()) {
        carrier_ = false;
        lines = uart::MSR_CTS;
    }
    uart_.SetModemLines(lines);
    outLen_ = codecs_.Start(out_);
    {
        HostSignalsStayOnMain quiet;  // the door's waits end at a signal, not this thread's
        thread_ = std::thread([this] {
            Run();
            std::lock_guard<std::mutex> lock(mutex_);
            finished_ = true;
            cv_.notify_all();
        });
    }
    if (com_ >= 1 && com_ <= 4) live[com_ - 1].store(this, std::memory_order_release);
}

HostLine::~HostLine() {
    if (com_ >= 1 && com_ <= 4) {
        HostLine* self = this;
        live[com_ - 1].compare_exchange_strong(self, nullptr);
    }
    SetDoorWatches(false);
    Finish();
    if (eventFd_ >= 0) close(eventFd_);
}

void HostLine::Stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stop_) return;
        stop_ = true;
    }
    Wake();
    if (!thread_.joinable()) return;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!WaitOn(lock, std::chrono::hours(24), [&] { return finished_; })) {
            thread_.detach();
            return;
        }
    }
    thread_.join();
    if (relayFd_ >= 0) close(relayFd_);
    if (childFd_ >= 0) close(childFd_);
    relayFd_ = childFd_ = -1;
}

void HostLine::Finish() {
    Stop();
    end_->Restore();
}

void HostLine::Wake() {
    uint64_t one = 1;
    ssize_t ignored = write(eventFd_, &one, sizeof one);
    (void)ignored;
}

void HostLine::UartChanged() {
    // (Not from a handler the door's own line work ran: that holds the work.)
    if (answerDue_.load(std::memory_order_relaxed) && HostOnWaitingThread() &&
        !doorWorking_.load(std::memory_order_relaxed)) {
        StartAnswer();
        return;
    }
    // The door's thread changed the UART while this thread sleeps relying on
    // the door: the door does the line's work at its next wait, or is soon
    // away and this thread wakes for that. Only half a buffer of output
    // wakes it now, to take while the door writes on. (After the change,
    // with blindNow_ cleared when the thread wakes: the thread takes what
    // the door put in, or the door sees it awake.)
    if (blindNow_.load() && HostOnWaitingThread() &&
        uart_.TransmitPending() < static_cast<size_t>(uart::kTransmitSize / 2))
        return;
    Wake();
}

void HostLine::StartAnswer() {
    // The caller sees the answer begin as soon as the door begins it, not
    // once the whole of it (a menu, a screen) is composed and the door
    // waits again: one write more for each key, of the answer's first
    // byte, and the rest together as before.
    answerDue_.store(false, std::memory_order_relaxed);
    std::unique_lock<std::mutex> work(workMutex_, std::try_to_lock);
    if (!work.owns_lock()) {
        Wake();
        return;
    }
    if (mode_ == Mode::Uart && Carrier() && outLen_ == 0) {
        TakeFromUart(true);
        WriteHost();
    }
    if (outLen_ > 0 || taking_) {
        takeNow_.store(true, std::memory_order_release);
        Wake();
    }
}

bool HostLine::LeftToDoor() const {
    return mode_ == Mode::Uart && !probe_ && relyOnDoor_.load(std::memory_order_acquire) &&
           doorWatches_.load(std::memory_order_acquire) && !HostDoorAway();
}

void HostLine::SetDoorWatches(bool watch) {
    if (watch == doorWatches_.load(std::memory_order_relaxed)) return;
    if (watch) {
        HostWatchFd(end_->ReadFd());
        relyOnDoor_.store(HostDoorAwayUse(true), std::memory_order_release);
        doorWatches_.store(true, std::memory_order_release);
        return;
    }
    HostUnwatchFd(end_->ReadFd());
    doorWatches_.store(false, std::memory_order_release);
    if (relyOnDoor_.exchange(false)) HostDoorAwayUse(false);
    Wake();  // a thread asleep without the caller's descriptor looks again
}

bool HostLine::Carrier() {
    std::lock_guard<std::mutex> lock(mutex_);
    return carrier_;
}

void HostLine::Hangup() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!carrier_) return;
        carrier_ = false;
    }
    outLen_ = 0;
    if (relayFd_ >= 0) shutdown(relayFd_, SHUT_WR);  // the program sees the end too
    if (!end_->HasModemLines()) uart_.SetModemLines(uart::MSR_CTS);
    PcDeliverInterrupts();
    HostWake();
    cv_.notify_all();
}

void HostLine::ApplyControl() {
    UartControl c = uart_.Control();
    if (controlKnown_ && c.mcr == lastControl_.mcr && c.lcr == lastControl_.lcr &&
        c.divisor == lastControl_.divisor && c.dtrDrops == lastControl_.dtrDrops)
        return;
    bool dtrDropped = c.dtrDrops != lastControl_.dtrDrops;
    lastControl_ = c;
    controlKnown_ = true;
    end_->Apply(c);
    if (dtrDropped) end_->HangUp();
}

void HostLine::FeedUart() {
    // Until the driver has opened the port (or the door first waits), what
    // the caller has sent stays on the line: the opening clears the UART's
    // receiver, and the bytes that happened to reach it first would be lost,
    // the rest kept.
    if (stagingPos_ >= stagingLen_) return;
    if (!listening_.load(std::memory_order_acquire) && !uart_.ReceiverSetUp()) return;
    size_t n = uart_.Receive(staging_ + stagingPos_, stagingLen_ - stagingPos_, false);
    stagingPos_ += n;
    if (stagingPos_ >= stagingLen_) stagingPos_ = stagingLen_ = 0;
    if (n == 0) return;
    answerDue_.store(true, std::memory_order_relaxed);
    PcDeliverInterrupts();
}

void HostLine::ReadHost() {
    bool relay = mode_ == Mode::Relay;
    // The door's thread may have read while this one slept: what it staged
    // is not yet taken, and a second read would overwrite it.
    if (relay ? toChildLen_ != 0 : stagingLen_ != 0) return;
    Byte* raw = scratch_;
    size_t max = 8192;
    // What the read can become must fit where it goes, and the codecs'
    // answers to the caller in what is left of the output.
    size_t destSize = relay ? sizeof toChild_ : sizeof staging_;
    if (!relay && probe_) destSize = probe_->Room();
    max = std::min(max, codecs_.DecodeGrowth(relay).Fits(destSize));
    max = std::min(max, codecs_.ReplyGrowth(relay).Fits(OutRoom()));
    if (max == 0) return;
    ssize_t r = end_->Read(raw, max);
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    if (r <= 0) {
        Hangup();
        return;
    }
    Byte* dest = relay ? toChild_ : staging_;
    size_t len = codecs_.Decode(raw, static_cast<size_t>(r), dest, out_, outLen_, relay);
    if (relay) {
        toChildPos_ = 0;
        toChildLen_ = len;
    } else if (probe_) {
        ProbeTake(len);
    } else {
        stagingPos_ = 0;
        stagingLen_ = len;
        FeedUart();
    }
}

bool HostLine::TakeOnce() {
    size_t pending = uart_.TransmitPending();
    if (pending == 0) return false;
    Byte* tmp = scratch_;
    bool wasFull = pending >= static_cast<size_t>(uart::kTransmitSize);
    if (!Carrier()) {
        // Nobody is there: the bytes are gone, and the sender must not stall.
        while (uart_.TakeTransmit(tmp, sizeof scratch_) > 0) {
        }
        if (wasFull) HostWake();
        return false;
    }
    size_t max = std::min(sizeof scratch_, codecs_.EncodeGrowth(false).Fits(OutRoom()));
    // A small step is worth waiting on only while the host still has bytes
    // of ours to write; with none, what fits goes, however much the codecs
    // may grow it.
    if (max == 0 || (outLen_ > 0 && max < std::min(pending, kLeastTake))) return false;
    // With no codec the bytes go straight where the host takes them from.
    bool plain = codecs_.Empty();
    // Off the line's thread, the taker is the door's, which wrote them.
    bool bySender = std::this_thread::get_id() != lineThread_;
    size_t n = uart_.TakeTransmit(plain ? out_ + outLen_ : tmp, max, bySender);
    // The speed and format the driver set before it wrote these bytes reach
    // the far end before they do (the door's thread may be the one sending,
    // while the line's has not yet looked).
    ApplyControl();
    outLen_ += plain ? n : codecs_.Encode(tmp, n, out_ + outLen_, false);
    if (wasFull) {
        PcDeliverInterrupts();
        HostWake();
    }
    return n < pending;
}

void HostLine::TakeFromUart(bool force) {
    if (probe_) return;  // the door's bytes wait for the terminal's answer
    // The door is waiting, or its bytes fill half the UART's buffer (the
    // UART tells the line then): take them. Otherwise it is still writing.
    if (force || takeNow_.exchange(false, std::memory_order_acq_rel)) taking_ = true;
    size_t pending = uart_.TransmitPending();
    if (!taking_ && pending > 0 && pending < static_cast<size_t>(uart::kTransmitSize / 2)) {
        // Bytes the door wrote without waiting after them (or that came in
        // while the line took the ones before) go out a little later.
        long long now = SteadyMicros();
        if (strandedAt_ == 0) strandedAt_ = now + kStrandedMicros;
        if (now < strandedAt_) return;
        taking_ = true;
    }
    strandedAt_ = 0;
    if (pending == 0) return;
    // Growth may leave room for only part of what waits: take on while it
    // fits, so that a screenful still leaves in one write.
    while (TakeOnce()) {
    }
    pending = uart_.TransmitPending();
    if (pending == 0 || !Carrier()) {
        taking_ = false;
    } else if (!taking_ && pending < static_cast<size_t>(uart::kTransmitSize / 2)) {
        strandedAt_ = SteadyMicros() + kStrandedMicros;
    }
}

void HostLine::DoorWaits() {
    TellAnswer();
    bool first = !listening_.load(std::memory_order_relaxed);
    if (first) listening_.store(true, std::memory_order_release);
    bool written = uart_.TransmitPending() > 0;
    bool needThread = written;
    if (end_->NeverBlocks()) {
        // While the thread sleeps, the door's thread does its work: it sends
        // the reply itself, takes what the caller has sent, and sleeps on
        // the caller's line too, so a key and its reply cost no hop between
        // threads. The thread is mostly asleep; a step of it is short.
        // (Only where a read or write never blocks: on a descriptor shared
        // with the parent, readiness the thread saw could be gone by then.)
        std::unique_lock<std::mutex> work(workMutex_, std::defer_lock);
        if (!TakeWork(work)) {
            // The thread does it, and what the door changed without telling it.
            if (written) takeNow_.store(true, std::memory_order_release);
            Wake();
            return;
        }
        doorWorking_.store(true, std::memory_order_relaxed);
        // What the thread would do had the UART's changes woken it.
        ApplyControl();
        bool uart = mode_ == Mode::Uart && Carrier();
        if (uart) FeedUart();
        if (uart && written && outLen_ == 0) TakeFromUart(true);
        // Read when the door's last wait saw the caller's bytes (or before it
        // watched the line): bytes that came since end its next wait at once.
        // What the door wrote has gone: an answer to bytes taken from here on
        // begins anew.
        if (written) answerDue_.store(false, std::memory_order_relaxed);
        if (uart && stagingLen_ == 0 && codecs_.ReplyGrowth(false).Fits(OutRoom()) > 0 &&
            (!doorWatches_.load(std::memory_order_relaxed) || HostTakeFdReady(end_->ReadFd())))
            ReadHost();
        WriteHost();
        needThread = outLen_ > 0 || taking_;
        // Watched while a byte there would be read at once; not while the
        // UART is full (the door would spin on a readable line).
        SetDoorWatches(mode_ == Mode::Uart && Carrier() && stagingLen_ == 0);
        doorWorking_.store(false, std::memory_order_relaxed);
    } else if (first) {
        Wake();
    }
    if (!needThread || takeNow_.load(std::memory_order_relaxed)) return;
    takeNow_.store(true, std::memory_order_release);
    Wake();
}

void HostLine::WriteHost() {
    while (outLen_ > 0 && Carrier()) {
        ssize_t w = end_->Write(out_, outLen_);
        hostWrites_.fetch_add(1, std::memory_order_relaxed);
        if (w > 0) hostBytesOut_.fetch_add(w, std::memory_order_relaxed);
        if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            if (Dropping()) outLen_ = 0;  // the caller does not read, and the door ends
            return;
        }
        if (w <= 0) {
            Hangup();
            return;
        }
        std::memmove(out_, out_ + w, outLen_ - static_cast<size_t>(w));
        outLen_ -= static_cast<size_t>(w);
    }
}

void HostLine::Run() {
    std::unique_lock<std::mutex> work(workMutex_);
    lineThread_ = std::this_thread::get_id();
    for (;;) {
        Mode want;
        bool flush;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stop_) return;
            want = requested_;
            flush = requested_flush_;
        }
        if (want != mode_) SetMode(want);
        ApplyControl();
        if (mode_ == Mode::Uart) {
            if (probe_) AskTerminal();
            FeedUart();
            TakeFromUart(flush);
        } else if (mode_ == Mode::Relay) {
            RelayToChild();
        }
        WriteHost();
        bool carrier = Carrier();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            bool done = outLen_ == 0 && (uart_.TransmitPending() == 0 || !carrier);
            if (done != flushed_) {
                flushed_ = done;
                cv_.notify_all();
            }
        }

        const int inFd = end_->ReadFd(), outFd = end_->WriteFd();
        pollfd p[5];
        int n = 0;
        p[n++] = {eventFd_, POLLIN, 0};
        int inIdx = -1, relayIdx = -1;
        bool wantRead = false;
        // The door's waits watch the caller's descriptor: sleep without it,
        // until the door is away from them.
        const bool blind = LeftToDoor();
        if (blind) p[n++] = {HostDoorAwayFd(), POLLIN, 0};
        if (carrier) {
            bool relay = mode_ == Mode::Relay;
            if (mode_ == Mode::Uart)
                wantRead = !blind && stagingLen_ == 0 && (!probe_ || probe_->Room() > 0);
            else if (relay)
                wantRead = toChildLen_ == 0;
            if (codecs_.ReplyGrowth(relay).Fits(OutRoom()) == 0) wantRead = false;
        }
        short outEvents = (outLen_ > 0 && carrier) ? POLLOUT : 0;
        if (wantRead || (outEvents && outFd == inFd)) {
            inIdx = n;
            p[n++] = {inFd, static_cast<short>((wantRead ? POLLIN : 0) |
                                               (outFd == inFd ? outEvents : 0)),
                      0};
        }
        if (outEvents && outFd != inFd) p[n++] = {outFd, outEvents, 0};
        if (mode_ == Mode::Relay && relayFd_ >= 0) {
            short ev = 0;
            if (codecs_.EncodeGrowth(true).Fits(OutRoom()) >= 512) ev |= POLLIN;
            if (toChildLen_ > toChildPos_) ev |= POLLOUT;
            relayIdx = n;
            p[n++] = {relayFd_, ev, 0};
        }
        long long timeoutMicros = -1;
        if (end_->HasModemLines()) timeoutMicros = kModemPollMillis * 1000;
        // Told to end, with bytes still waiting: look again when the grace
        // is over, to drop them.
        if (endSignalReceived && !Dropping() && (outLen_ > 0 || uart_.TransmitPending() > 0)) {
            long long left = std::max(0LL, kEndGraceMicros - (SteadyMicros() - endingSince.load()));
            if (timeoutMicros < 0 || left < timeoutMicros) timeoutMicros = left;
        }
        // The host took the last of our buffer while bytes the line is to
        // take still wait in the UART's: nothing else will wake us (the
        // door waits for THRE or for the caller), so go round again.
        if (mode_ == Mode::Uart && carrier && outLen_ == 0 && uart_.TransmitPending() > 0 &&
            (taking_ || uart_.TransmitPending() >= static_cast<size_t>(uart::kTransmitSize / 2)))
            timeoutMicros = 0;
        if (mode_ == Mode::Uart && strandedAt_ != 0) {
            long long left = std::max(0LL, strandedAt_ - SteadyMicros());
            if (timeoutMicros < 0 || left < timeoutMicros) timeoutMicros = left;
        }
        if (mode_ == Mode::Uart && probe_)
            timeoutMicros = ProbeTimeout(end_->HasModemLines() ? kModemPollMillis * 1000 : -1);
        timespec ts, *tsp = nullptr;
        if (timeoutMicros >= 0) {
            ts.tv_sec = timeoutMicros / 1000000;
            ts.tv_nsec = (timeoutMicros % 1000000) * 1000;
            tsp = &ts;
        }
        blindNow_.store(blind);
        work.unlock();
        int r = ppoll(p, static_cast<nfds_t>(n), tsp, nullptr);
        blindNow_.store(false);
        // The caller's bytes woke the door's own wait too: it takes them
        // first, and the thread only what the door, busy, leaves.
        if (r > 0 && inIdx >= 0 && (p[inIdx].revents & POLLIN) && doorWatches_.load() &&
            !relyOnDoor_.load()) {
            timespec pause = {0, kDoorFirstNanos};
            nanosleep(&pause, nullptr);
        }
        work.lock();
        if (r < 0) continue;
        if (p[0].revents & POLLIN) {
            uint64_t drain;
            ssize_t ignored = read(eventFd_, &drain, sizeof drain);
            (void)ignored;
        }
        // Bytes that came as the door came back to its waits are the door's.
        if (inIdx >= 0 && wantRead && (p[inIdx].revents & (POLLIN | POLLHUP | POLLERR)) && !LeftToDoor())
            ReadHost();
        if (relayIdx >= 0 && (p[relayIdx].revents & (POLLIN | POLLHUP))) RelayFromChild();
        if (end_->HasModemLines()) {
            Byte lines = end_->ModemLines();
            if (lines != modemSeen_) {
                modemSeen_ = lines;
                uart_.SetModemLines(lines);
                PcDeliverInterrupts();
                HostWake();
            }
        }
    }
}
