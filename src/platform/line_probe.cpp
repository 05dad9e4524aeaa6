// Asking a ,utf8=auto caller's terminal whether it shows UTF-8: the request
// and its report.
#include "platform/line_probe.h"

#include <cstring>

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
