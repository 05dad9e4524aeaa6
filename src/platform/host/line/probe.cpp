// Asking a ,utf8=auto caller's terminal whether it shows UTF-8: the request
// and its report, and the line's part in it. The door's first bytes wait in
// the UART until the terminal has answered or its time is up; then the line
// takes the codecs the answer calls for, and the keys the caller typed
// meanwhile reach the door through them.
#include "platform/host/line/probe.h"

#include <chrono>
#include <cstring>

#include "platform/host/clock.h"
#include "platform/host/line/host_line.h"
#include "platform/pc/machine.h"

namespace {
constexpr Byte kEsc = 27;
// U+256C: its last byte is a printable character in every 8-bit set, and
// none of its bytes is a C1 control that would swallow the request (U+2550
// ends in 0x90, DCS).
constexpr Byte kRequest[TerminalProbe::kRequestSize] = {'\r', 0xE2, 0x95, 0xAC, kEsc, '[', '6', 'n'};
// What a terminal that does not know the request can have drawn: the
// three glyphs, then ESC [6n as four characters.
constexpr int kMostDrawn = 7;

bool IsDigit(Byte b) { return b >= '0' && b <= '9'; }
}  // namespace

size_t TerminalProbe::Request(Byte* out) {
    std::memcpy(out, kRequest, sizeof kRequest);
    return sizeof kRequest;
}

long long TerminalProbe::AnswerMicros(long bps) {
    long long ticks = 18 * (bps > 0 && bps < 2400 ? 6 : 3);
    return ticks * 65536 * 1000000 / 1193182;
}

void TerminalProbe::Keep(const Byte* in, size_t n) {
    if (n > kKeptSize - keptLen_) n = kKeptSize - keptLen_;
    std::memcpy(kept_ + keptLen_, in, n);
    keptLen_ += n;
}

void TerminalProbe::Abandon() {
    Keep(sequence_, sequenceLen_);
    sequenceLen_ = 0;
    state_ = State::Data;
}

void TerminalProbe::Parse(Byte b) {
    for (;;) {
        switch (state_) {
        case State::Data:
            if (b == kEsc) {
                sequence_[0] = b;
                sequenceLen_ = 1;
                state_ = State::Esc;
            } else {
                Keep(&b, 1);
            }
            return;
        case State::Esc:
            if (b == '[') {
                sequence_[sequenceLen_++] = b;
                state_ = State::Row;
                digits_ = 0;
                return;
            }
            break;
        case State::Row:
            if (IsDigit(b) && digits_ < 3) {
                sequence_[sequenceLen_++] = b;
                ++digits_;
                return;
            }
            if (b == ';' && digits_ > 0) {
                sequence_[sequenceLen_++] = b;
                state_ = State::Column;
                digits_ = 0;
                column_ = 0;
                return;
            }
            break;
        case State::Column:
            if (IsDigit(b) && digits_ < 3) {
                sequence_[sequenceLen_++] = b;
                ++digits_;
                column_ = column_ * 10 + (b - '0');
                return;
            }
            if (b == 'R' && digits_ > 0) {
                sequenceLen_ = 0;
                state_ = State::Data;
                answer_ = column_ == 2 ? Answer::Utf8 : Answer::Cp437;
                return;
            }
            break;
        }
        // Not a report (a key's own sequence, typed before it came): the
        // bytes are the caller's, and this one may begin the report.
        Abandon();
    }
}

void TerminalProbe::Take(const Byte* in, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        if (answer_ != Answer::Pending) {
            Keep(in + i, n - i);
            return;
        }
        Parse(in[i]);
    }
}

void TerminalProbe::GiveUp() {
    Abandon();
    if (answer_ == Answer::Pending) answer_ = Answer::Silent;
}

size_t TerminalProbe::Cleanup(Byte* out) const {
    int blanks = kMostDrawn;
    if (answer_ == Answer::Utf8 || answer_ == Answer::Cp437)
        blanks = column_ < 1 ? 0 : column_ - 1 > kMostDrawn ? kMostDrawn : column_ - 1;
    size_t n = 0;
    out[n++] = '\r';
    for (int i = 0; i < blanks; ++i) out[n++] = ' ';
    out[n++] = '\r';
    return n;
}

// ---- The line's part ------------------------------------------------------------

void HostLine::AskTerminal() {
    TerminalProbe& probe = *probe_;
    if (!Carrier()) {
        probe.GiveUp();
        Answered();
        return;
    }
    if (probe.WasAsked()) {
        if (SteadyMicros() >= probe.Deadline()) {
            probe.GiveUp();
            Answered();
        }
        return;
    }
    // Asked just before the door's first byte would go out, when the
    // driver has set the line's speed.
    if (uart_.TransmitPending() == 0) return;
    Byte request[TerminalProbe::kRequestSize];
    size_t n = TerminalProbe::Request(request);
    if (codecs_.EncodeGrowth(false).Of(n) > OutRoom()) return;
    outLen_ += codecs_.Encode(request, n, out_ + outLen_, false);
    Word divisor = uart_.Control().divisor;
    probe.Asked(SteadyMicros() + TerminalProbe::AnswerMicros(divisor ? 115200L / divisor : 0));
}

void HostLine::ProbeTake(size_t len) {
    probe_->Take(staging_, len);
    stagingPos_ = stagingLen_ = 0;
    if (probe_->Result() != TerminalProbe::Answer::Pending) Answered();
}

long long HostLine::ProbeTimeout(long long modemMicros) const {
    // While the report is awaited nothing is taken from the UART: only the
    // caller, the deadline and the modem lines can wake the line.
    if (!probe_->WasAsked()) return modemMicros;
    long long left = probe_->Deadline() - SteadyMicros();
    if (left < 0) left = 0;
    return modemMicros >= 0 && modemMicros < left ? modemMicros : left;
}

void HostLine::Answered() {
    std::unique_ptr<TerminalProbe> probe = std::move(probe_);
    TerminalProbe::Answer answer = probe->Result();
    bool carrier = Carrier();
    if (probe->WasAsked() && carrier) {
        Byte cleanup[TerminalProbe::kCleanupSize];
        size_t n = probe->Cleanup(cleanup);
        if (codecs_.EncodeGrowth(false).Of(n) <= OutRoom())
            outLen_ += codecs_.Encode(cleanup, n, out_ + outLen_, false);
    }
    // Nothing has passed the door's side of the stack yet. (Without a
    // caller there is nothing to encode for: the stack stays as it is.)
    std::unique_ptr<LineCodec> utf8;
    if (answer == TerminalProbe::Answer::Utf8) utf8 = LineUtf8Codec();
    stagingPos_ = 0;
    if (utf8) {
        Byte noReply[1];
        size_t replyLen = 0;
        stagingLen_ = utf8->Decode(probe->Kept(), probe->KeptLength(), staging_, noReply, replyLen);
    } else {
        std::memcpy(staging_, probe->Kept(), probe->KeptLength());
        stagingLen_ = probe->KeptLength();
    }
    if (carrier) {
        bool vt = utf8 || probeVt_;  // a UTF-8 terminal is a VT-type terminal
        if (utf8) codecs_.PushDoorSide(std::move(utf8));
        if (vt) codecs_.PushDoorSide(LineVtCodec());
    }
    answerToTell_.store(static_cast<Byte>(answer), std::memory_order_release);
    FeedUart();
    // The door's bytes waited for this: they go out now.
    takeNow_.store(true, std::memory_order_release);
    Wake();
    HostWake();  // the door's thread logs the answer
}

void HostLine::TellAnswer() {
    auto answer = static_cast<TerminalProbe::Answer>(answerToTell_.exchange(0, std::memory_order_acq_rel));
    switch (answer) {
    case TerminalProbe::Answer::Pending: return;
    case TerminalProbe::Answer::Utf8: MachineLog("caller's terminal: UTF-8"); return;
    case TerminalProbe::Answer::Cp437: MachineLog("caller's terminal: CP437"); return;
    case TerminalProbe::Answer::Silent: MachineLog("caller's terminal: CP437 (no answer)"); return;
    }
}
