// What stands behind each COM port, and the engine that moves bytes between
// a host descriptor and a UART: one thread per line, polling the host and a
// wake-up descriptor, never blocking the door.
#include "platform/line.h"
#include "platform/line_handle.h"
#include "platform/host_console.h"
#include "platform/host_tty.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/clock.h"
#include "platform/display.h"
#include "platform/dos.h"
#include "platform/pc.h"

namespace {
constexpr int kModemPollMillis = 20;
// The door hands the UART one byte at a time; waiting this long for more
// before a write turns a screenful into a few system calls.
constexpr long long kCoalesceMicros = 200;
constexpr long long kCoalesceMaxMicros = 2000;
constexpr int kFlushSeconds = 10;

long long SteadyMicros() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool StartsWith(const char* s, const char* prefix) {
    return std::strncmp(s, prefix, std::strlen(prefix)) == 0;
}

bool ParseInt(const char* s, int& out) {
    if (!*s) return false;
    char* end = nullptr;
    errno = 0;
    long v = std::strtol(s, &end, 10);
    if (*end || errno || v < 0 || v > INT_MAX) return false;
    out = static_cast<int>(v);
    return true;
}

HostLine* lines[4] = {};

// what: where the line's description came from, as the sysop would look for it.
void Say(int com, const char* what, const char* reason) {
    char text[768];
    std::snprintf(text, sizeof text,
                  "quillmarrowgate: COM%d (%s) cannot be used: %s. "
                  "The port shows no carrier.\n",
                  com, what, reason);
    // While the local screen is up, anything written to the terminal would be
    // painted over at once; the farewell is shown when the door has ended,
    // which without carrier is at its first wait.
    if (DisplayActive())
        DisplaySetFarewell(text);
    else
        HostReport(text, std::strlen(text));
}

// Handles a BBS named in its drop file, per COM port.
struct HandedLine {
    bool set = false;
    LongInt handle = -1;
    bool telnet = false;
} handed[4];

const char* SysopSetting(int com) {
    char name[16];
    std::snprintf(name, sizeof name, "DOOR_COM%d", com);
    const char* value = std::getenv(name);
    return value && *value ? value : nullptr;
}

bool SamePath(const char* a, const char* b) {
    char ra[PATH_MAX], rb[PATH_MAX];
    if (!realpath(a, ra) || !realpath(b, rb)) return std::strcmp(a, b) == 0;
    return std::strcmp(ra, rb) == 0;
}

// The sysop's command shell runs on the sysop's terminal, never on the line.
bool IsCommandShell(const char* hostPath) {
    PString comspec;
    GetEnv("COMSPEC", comspec);
    char mapped[4096];
    return comspec.length > 0 && DosMapPath(comspec, mapped) && SamePath(mapped, hostPath);
}

struct LineHook : ProgramLineHook {
    HostLine* active = nullptr;
    bool Acquire(const char* hostPath, int& inFd, int& outFd) override {
        if (IsCommandShell(hostPath)) return false;
        for (HostLine* line : lines) {
            // The port the door has open: its card's interrupt gate is on.
            if (!line || !(PcUart(line->Com()).Control().mcr & uart::MCR_OUT2)) continue;
            if (!line->HandOver(inFd, outFd)) return false;
            active = line;
            return true;
        }
        return false;
    }
    void Release() override {
        if (active) active->TakeBack();
        active = nullptr;
    }
} lineHook;

UartLine* OpenForPc(int com, Uart& uart) { return LineOpenForCom(com, uart); }
}  // namespace

bool LineParseSpec(const char* text, LineSpec& setting, char* error, size_t errorSize) {
    setting = LineSpec{};
    char main[256];
    const char* comma = std::strchr(text, ',');
    size_t mainLen = comma ? static_cast<size_t>(comma - text) : std::strlen(text);
    if (mainLen == 0 || mainLen >= sizeof main) {
        std::snprintf(error, errorSize, "no line named");
        return false;
    }
    std::memcpy(main, text, mainLen);
    main[mainLen] = '\0';
    while (comma) {
        const char* option = comma + 1;
        comma = std::strchr(option, ',');
        size_t len = comma ? static_cast<size_t>(comma - option) : std::strlen(option);
        char irqText[8] = {};
        if (len == 6 && strncasecmp(option, "telnet", 6) == 0) {
            setting.telnet = true;
        } else if (len == 4 && strncasecmp(option, "utf8", 4) == 0) {
            setting.utf8 = true;
        } else if (len > 4 && len < 8 && strncasecmp(option, "irq=", 4) == 0) {
            std::memcpy(irqText, option + 4, len - 4);
            if (!ParseInt(irqText, setting.irq) || setting.irq > 15) {
                std::snprintf(error, errorSize, "\"%.*s\" is not irq=0..15", static_cast<int>(len),
                              option);
                return false;
            }
        } else {
            std::snprintf(error, errorSize, "unknown option \"%.*s\" (known: telnet, utf8, irq=N)",
                          static_cast<int>(len), option);
            return false;
        }
    }
    if (std::strcmp(main, "stdio") == 0) {
        setting.kind = LineSpec::Kind::Stdio;
    } else if (StartsWith(main, "fd:")) {
        setting.kind = LineSpec::Kind::Fd;
        if (!ParseInt(main + 3, setting.fd)) {
            std::snprintf(error, errorSize, "\"%s\" is not fd:N with a descriptor number", main);
            return false;
        }
    } else if (StartsWith(main, "listen:")) {
        setting.kind = LineSpec::Kind::Listen;
        char* rest = main + 7;
        char* colon = std::strrchr(rest, ':');
        const char* portText = rest;
        if (colon) {
            *colon = '\0';
            portText = colon + 1;
            char* host = rest;
            size_t hl = std::strlen(host);
            if (hl >= 2 && host[0] == '[' && host[hl - 1] == ']') {
                host[hl - 1] = '\0';
                ++host;
            }
            std::snprintf(setting.host, sizeof setting.host, "%s", host);
        }
        if (!ParseInt(portText, setting.port) || setting.port < 1 || setting.port > 65535) {
            std::snprintf(error, errorSize, "\"%s\" is not listen:[HOST:]PORT with a port 1-65535",
                          text);
            return false;
        }
    } else {
        setting.kind = LineSpec::Kind::Device;
        std::snprintf(setting.path, sizeof setting.path, "%s", main);
    }
    return true;
}

void LineUseHandle(Integer com, LongInt handle, bool telnet) {
    if (com < 1 || com > 4) return;
    handed[com - 1] = {true, handle, telnet};
    // Known before anything is drawn: a handle that is the sysop's terminal
    // never shows the sysop's screen.
    if (handle >= 0 && handle <= INT_MAX && !LineNamedBySysop(com))
        HostCheckCallerLine(static_cast<int>(handle));
}

void LineForgetHandles() {
    for (HandedLine& h : handed) h = HandedLine{};
}

bool LineNamedBySysop(Integer com) {
    if (com < 1 || com > 4) return false;
    const char* value = SysopSetting(com);
    return value && value[0] != ',';
}

UartLine* LineOpenForCom(int com, Uart& uart) {
    char fallback[32], composed[320], what[400];
    const char* value = SysopSetting(com);
    const HandedLine& h = handed[com - 1];
    if (h.set && (!value || value[0] == ',')) {
        // The handle the BBS gave, with any options the sysop added.
        std::snprintf(what, sizeof what, "handle %ld from the drop file", static_cast<long>(h.handle));
        if (h.handle < 0) {
            char reason[256];
            std::snprintf(reason, sizeof reason,
                          "the BBS gave no open handle; name the caller's line in DOOR_COM%d "
                          "(DOOR_COM%d=stdio when the BBS gives the call as standard input and output)",
                          com, com);
            Say(com, what, reason);
            return nullptr;
        }
        std::snprintf(composed, sizeof composed, "fd:%ld%s%s", static_cast<long>(h.handle),
                      h.telnet ? ",telnet" : "", value ? value : "");
        value = composed;
    } else {
        if (!value) {
            std::snprintf(fallback, sizeof fallback, "/dev/ttyS%d", com - 1);
            value = fallback;
        }
        std::snprintf(what, sizeof what, "DOOR_COM%d=%s", com, value);
    }
    char error[512];
    LineSpec setting;
    LineFds fds;
    bool ok = LineParseSpec(value, setting, error, sizeof error);
    if (ok) {
        switch (setting.kind) {
        case LineSpec::Kind::Device: ok = LineOpenDevice(setting.path, fds, error, sizeof error); break;
        case LineSpec::Kind::Fd: ok = LineOpenFd(setting.fd, fds, error, sizeof error); break;
        case LineSpec::Kind::Stdio: ok = LineOpenStdio(fds, error, sizeof error); break;
        case LineSpec::Kind::Listen:
            ok = LineOpenListen(setting.host, setting.port, fds, error, sizeof error);
            break;
        }
    }
    if (!ok) {
        Say(com, what, error);
        return nullptr;
    }
    HostCheckCallerLine(fds.inFd);
    HostCheckCallerLine(fds.outFd);
    // Standard output carries the caller's line: reports go to standard error.
    if (fds.outFd == 1) DosSetReportFd(2);
    // A door started with a non-standard IRQ expects the card jumpered so.
    if (setting.irq >= 0) PcSetUartIrq(com, setting.irq);
    HostLine* line = new HostLine(com, uart, fds, setting.telnet, setting.utf8);
    lines[com - 1] = line;
    return line;
}

void LineFlushAll() {
    // What the door handed the UART still leaves, as from a chip's shift
    // register, after the program has ended.
    for (HostLine* line : lines)
        if (line) line->Flush(kFlushSeconds);
}

void LineInstall() {
    PcSetLineOpener(OpenForPc);
    DosSetProgramLineHook(&lineHook);
}

// ---- HostLine -------------------------------------------------------------------

HostLine::HostLine(int com, Uart& uart, const LineFds& fds, bool telnet, bool utf8)
    : com_(com), uart_(uart), fds_(fds), telnet_(telnet), utf8_(utf8) {
    struct stat st;
    isSocket_ = fstat(fds_.inFd, &st) == 0 && S_ISSOCK(st.st_mode);
    eventFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    lastControl_ = uart_.Control();  // DTR drops before this line were not its calls
    Byte lines = fds_.modemLines ? LineDeviceModemLines(fds_.inFd)
                                 : static_cast<Byte>(uart::MSR_CTS | uart::MSR_DSR | uart::MSR_DCD);
    // A caller who hung up before the door started has no carrier from the
    // first look, not from whenever the thread first reads.
    if (!fds_.modemLines) {
        pollfd p = {fds_.inFd, POLLIN, 0};
        Byte peek;
        if (poll(&p, 1, 0) == 1 &&
            ((p.revents & (POLLHUP | POLLERR)) ||
             (isSocket_ && recv(fds_.inFd, &peek, 1, MSG_PEEK | MSG_DONTWAIT) == 0))) {
            carrier_ = false;
            lines = uart::MSR_CTS;
        }
    }
    uart_.SetModemLines(lines);
    if (telnet_) outLen_ = codec_.Start(out_);
    thread_ = std::thread(&HostLine::Run, this);
}

HostLine::~HostLine() {
    Stop();
    if (fds_.ownsFds) {
        close(fds_.inFd);
        if (fds_.outFd != fds_.inFd) close(fds_.outFd);
    }
    if (eventFd_ >= 0) close(eventFd_);
}

void HostLine::Stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stop_) return;
        stop_ = true;
    }
    Wake();
    if (thread_.joinable()) thread_.join();
    if (relayFd_ >= 0) close(relayFd_);
    if (childFd_ >= 0) close(childFd_);
    relayFd_ = childFd_ = -1;
}

void HostLine::Wake() {
    uint64_t one = 1;
    ssize_t ignored = write(eventFd_, &one, sizeof one);
    (void)ignored;
}

void HostLine::UartChanged() { Wake(); }

bool HostLine::Carrier() {
    std::lock_guard<std::mutex> lock(mutex_);
    return carrier_;
}

ssize_t HostLine::HostRead(Byte* buf, size_t n) {
    if (isSocket_) return recv(fds_.inFd, buf, n, MSG_DONTWAIT);
    return read(fds_.inFd, buf, n);
}

ssize_t HostLine::HostWrite(const Byte* buf, size_t n) {
    if (isSocket_) return send(fds_.outFd, buf, n, MSG_DONTWAIT | MSG_NOSIGNAL);
    // A descriptor shared with our parent stays blocking; small writes after
    // poll keep the thread from hanging on one.
    if (!fds_.ownsFds && n > 1024) n = 1024;
    return write(fds_.outFd, buf, n);
}

void HostLine::Hangup() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!carrier_) return;
        carrier_ = false;
    }
    outLen_ = 0;
    if (relayFd_ >= 0) shutdown(relayFd_, SHUT_WR);  // the program sees the end too
    if (!fds_.modemLines) uart_.SetModemLines(uart::MSR_CTS);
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
    if (fds_.isTty) LineDeviceApply(fds_.inFd, c, fds_.modemLines);
    // Dropping DTR hangs a modem up; on a socket that is closing the call.
    if (dtrDropped && isSocket_) shutdown(fds_.inFd, SHUT_RDWR);
}

void HostLine::FeedUart() {
    if (stagingPos_ >= stagingLen_) return;
    size_t n = uart_.Receive(staging_ + stagingPos_, stagingLen_ - stagingPos_, false);
    stagingPos_ += n;
    if (stagingPos_ >= stagingLen_) stagingPos_ = stagingLen_ = 0;
    if (n > 0) PcDeliverInterrupts();
}

void HostLine::ReadHost() {
    Byte raw[8192];
    // A character the caller began in the last read may end as one byte
    // more than this read brought.
    size_t max = utf8_ ? sizeof raw - 4 : sizeof raw;
    if (telnet_) {
        size_t room = sizeof out_ - outLen_;
        if (room < 64) return;
        if (max > room - 8) max = room - 8;
    }
    ssize_t r = HostRead(raw, max);
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    if (r <= 0) {
        Hangup();
        return;
    }
    bool relay = mode_ == Mode::Relay;
    Byte* dest = relay ? toChild_ : staging_;
    // A program on the line gets it raw: no UTF-8 for it.
    bool translate = utf8_ && !relay;
    Byte decoded[sizeof raw];
    Byte* data = translate ? decoded : dest;
    size_t len = static_cast<size_t>(r);
    if (telnet_) {
        size_t replyLen = 0;
        codec_.Decode(raw, len, data, len, out_ + outLen_, replyLen);
        outLen_ += replyLen;
    } else {
        std::memcpy(data, raw, len);
    }
    if (translate) len = utf8In_.Decode(decoded, len, dest);
    if (relay) {
        toChildPos_ = 0;
        toChildLen_ = len;
    } else {
        stagingPos_ = 0;
        stagingLen_ = len;
        FeedUart();
    }
}

void HostLine::TakeFromUart(bool force) {
    size_t pending = uart_.TransmitPending();
    if (pending == 0) {
        coalesceUntil_ = 0;
        return;
    }
    Byte tmp[uart::kTransmitSize];
    bool wasFull = pending >= static_cast<size_t>(uart::kTransmitSize);
    if (!Carrier()) {
        // Nobody is there: the bytes are gone, and the sender must not stall.
        while (uart_.TakeTransmit(tmp, sizeof tmp) > 0) {
        }
        coalesceUntil_ = 0;
        if (wasFull) HostWake();
        return;
    }
    size_t room = sizeof out_ - outLen_;
    // UTF-8 has neither IAC nor CR in its glyphs, so three bytes a byte bound both.
    size_t max = utf8_ ? room / 3 : telnet_ ? room / 2 : room;
    if (max > sizeof tmp) max = sizeof tmp;
    if (max < 256) return;  // the host is slow; let the UART fill and hold the sender
    if (!force && pending < static_cast<size_t>(uart::kTransmitSize / 2)) {
        long long now = SteadyMicros();
        if (coalesceUntil_ == 0) {
            coalesceStart_ = now;
            coalesceSeen_ = pending;
            coalesceUntil_ = now + kCoalesceMicros;
            return;
        }
        if (now < coalesceUntil_) return;
        // Still growing: the door is in the middle of a screenful.
        if (pending > coalesceSeen_ && now - coalesceStart_ < kCoalesceMaxMicros) {
            coalesceSeen_ = pending;
            coalesceUntil_ = now + kCoalesceMicros;
            return;
        }
    }
    coalesceUntil_ = 0;
    size_t n = uart_.TakeTransmit(tmp, max);
    Byte wide[3 * sizeof tmp];
    const Byte* bytes = tmp;
    if (utf8_) {
        n = Utf8Codec::Encode(tmp, n, wide);
        bytes = wide;
    }
    if (telnet_)
        outLen_ += codec_.Encode(bytes, n, out_ + outLen_);
    else {
        std::memcpy(out_ + outLen_, bytes, n);
        outLen_ += n;
    }
    if (wasFull) {
        PcDeliverInterrupts();
        HostWake();
    }
}

void HostLine::WriteHost() {
    while (outLen_ > 0 && Carrier()) {
        ssize_t w = HostWrite(out_, outLen_);
        hostWrites_.fetch_add(1, std::memory_order_relaxed);
        if (w > 0) hostBytesOut_.fetch_add(w, std::memory_order_relaxed);
        if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
        if (w <= 0) {
            Hangup();
            return;
        }
        std::memmove(out_, out_ + w, outLen_ - static_cast<size_t>(w));
        outLen_ -= static_cast<size_t>(w);
    }
}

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
    size_t max = (sizeof out_ - outLen_) / 2;
    if (max > 8192) max = 8192;
    if (max == 0) return;
    Byte tmp[8192];
    ssize_t r = read(relayFd_, tmp, max);
    if (r <= 0) return;
    if (!Carrier()) return;
    outLen_ += codec_.Encode(tmp, static_cast<size_t>(r), out_ + outLen_);
}

void HostLine::FinishRelay() {
    // Whatever the program wrote before it ended still goes to the caller.
    long long deadline = SteadyMicros() + 2000000;
    while (SteadyMicros() < deadline) {
        size_t before = outLen_;
        RelayFromChild();
        WriteHost();
        if (outLen_ == 0 && before == 0) {
            pollfd p = {relayFd_, POLLIN, 0};
            if (poll(&p, 1, 0) <= 0) break;
        } else if (outLen_ > 0) {
            pollfd p = {fds_.outFd, POLLOUT, 0};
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
    utf8In_.Reset();  // a character begun before a program ran is not finished after it
    // A program expects blocking descriptors; we keep ours non-blocking.
    if (fds_.ownsFds && !isSocket_) {
        int flags = fcntl(fds_.inFd, F_GETFL);
        if (flags >= 0)
            fcntl(fds_.inFd, F_SETFL, want == Mode::Program ? flags & ~O_NONBLOCK : flags | O_NONBLOCK);
    }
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
        cv_.wait_for(lock, std::chrono::seconds(seconds),
                     [&] { return flushed_ || !carrier_ || stop_; });
        requested_flush_ = false;
    }
}

bool HostLine::HandOver(int& inFd, int& outFd) {
    Flush(kFlushSeconds);
    Mode want = Mode::Program;
    if (telnet_) {
        int sv[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return false;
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
        cv_.wait(lock, [&] { return mode_ == want || stop_; });
    }
    if (telnet_) {
        inFd = outFd = childFd_;
    } else {
        inFd = fds_.inFd;
        outFd = fds_.outFd;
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
        cv_.wait(lock, [&] { return mode_ == Mode::Uart || stop_; });
    }
    if (childFd_ >= 0) close(childFd_);
    childFd_ = -1;
}

void HostLine::Run() {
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

        pollfd p[4];
        int n = 0;
        p[n++] = {eventFd_, POLLIN, 0};
        int inIdx = -1, outIdx = -1, relayIdx = -1;
        bool wantRead = false;
        if (carrier) {
            if (mode_ == Mode::Uart)
                wantRead = stagingLen_ == 0;
            else if (mode_ == Mode::Relay)
                wantRead = toChildLen_ == 0;
            if (telnet_ && sizeof out_ - outLen_ < 64) wantRead = false;
        }
        short outEvents = (outLen_ > 0 && carrier) ? POLLOUT : 0;
        if (wantRead || (outEvents && fds_.outFd == fds_.inFd)) {
            inIdx = n;
            p[n++] = {fds_.inFd, static_cast<short>((wantRead ? POLLIN : 0) |
                                                     (fds_.outFd == fds_.inFd ? outEvents : 0)),
                      0};
        }
        if (outEvents && fds_.outFd != fds_.inFd) {
            outIdx = n;
            p[n++] = {fds_.outFd, outEvents, 0};
        }
        if (mode_ == Mode::Relay && relayFd_ >= 0) {
            short ev = 0;
            if (sizeof out_ - outLen_ >= 1024) ev |= POLLIN;
            if (toChildLen_ > toChildPos_) ev |= POLLOUT;
            relayIdx = n;
            p[n++] = {relayFd_, ev, 0};
        }
        long long timeoutMicros = -1;
        if (fds_.modemLines) timeoutMicros = kModemPollMillis * 1000;
        // The host took the last of our buffer while the UART's was full:
        // nothing will wake us (the door waits for THRE), so go round again.
        if (mode_ == Mode::Uart && carrier && outLen_ == 0 && coalesceUntil_ == 0 &&
            uart_.TransmitPending() > 0)
            timeoutMicros = 0;
        if (coalesceUntil_) {
            long long left = coalesceUntil_ - SteadyMicros();
            if (left < 0) left = 0;
            if (timeoutMicros < 0 || left < timeoutMicros) timeoutMicros = left;
        }
        timespec ts, *tsp = nullptr;
        if (timeoutMicros >= 0) {
            ts.tv_sec = timeoutMicros / 1000000;
            ts.tv_nsec = (timeoutMicros % 1000000) * 1000;
            tsp = &ts;
        }
        int r = ppoll(p, static_cast<nfds_t>(n), tsp, nullptr);
        if (r < 0) continue;
        if (p[0].revents & POLLIN) {
            uint64_t drain;
            ssize_t ignored = read(eventFd_, &drain, sizeof drain);
            (void)ignored;
        }
        if (inIdx >= 0 && wantRead && (p[inIdx].revents & (POLLIN | POLLHUP | POLLERR))) ReadHost();
        (void)outIdx;
        if (relayIdx >= 0 && (p[relayIdx].revents & (POLLIN | POLLHUP))) RelayFromChild();
        if (fds_.modemLines) {
            Byte lines = LineDeviceModemLines(fds_.inFd);
            if (lines != modemSeen_) {
                modemSeen_ = lines;
                uart_.SetModemLines(lines);
                PcDeliverInterrupts();
                HostWake();
            }
        }
    }
}
