// The codec stack and the three codecs the line options name.
#include "platform/host/line/codec.h"

#include <cstring>

#include "platform/host/line/telnet.h"
#include "platform/host/line/utf8.h"
#include "platform/host/line/vt.h"

// The plain copy serves a codec that changes nothing on the way in, such as Vt below; in and out
// must not overlap, and no reply is added.
size_t LineCodec::Decode(const Byte* in, size_t n, Byte* out, Byte*, size_t&) {
    std::memcpy(out, in, n);
    return n;
}

// Index 0 is the door's side and the highest index the wire's, so each Push lands nearer the wire.
// With the stack full, the codec is destroyed on return and the stack stays as it was.
void LineCodecStack::Push(std::unique_ptr<LineCodec> codec) {
    if (count_ < static_cast<int>(std::size(codecs_))) codecs_[count_++] = std::move(codec);
}

void LineCodecStack::PushDoorSide(std::unique_ptr<LineCodec> codec) {
    if (count_ >= static_cast<int>(std::size(codecs_))) return;
    // From the top down, so that each slot is moved out before it is overwritten: with two codecs,
    // 1 goes to 2, then 0 to 1.
    for (int i = count_; i > 0; --i) codecs_[i] = std::move(codecs_[i - 1]);
    codecs_[0] = std::move(codec);
    ++count_;
}

Growth LineCodecStack::EncodeGrowth(bool program) const {
    Growth g;
    for (int i = 0; i < count_; ++i)
        if (Applies(i, program)) g = g.Then(codecs_[i]->EncodeGrowth());
    return g;
}

Growth LineCodecStack::DecodeGrowth(bool program) const {
    Growth g;
    for (int i = count_ - 1; i >= 0; --i)
        if (Applies(i, program)) g = g.Then(codecs_[i]->DecodeGrowth());
    return g;
}

Growth LineCodecStack::ReplyGrowth(bool program) const {
    // Each codec answers what reaches it: what the wire's side made of the read.
    Growth reaching, replies{0, 0};
    for (int i = count_ - 1; i >= 0; --i) {
        if (!Applies(i, program)) continue;
        Growth r = reaching.Then(codecs_[i]->ReplyGrowth());
        // Added up, not chained: replies go side by side into one buffer and pass through no other
        // codec.
        replies = {replies.perByte + r.perByte, replies.extra + r.extra};
        reaching = reaching.Then(codecs_[i]->DecodeGrowth());
    }
    return replies;
}

size_t LineCodecStack::Start(Byte* out) {
    size_t n = 0;
    // Openings are laid end to end as they are, unencoded by the other codecs, and no Applies test
    // leaves one out.
    for (int i = 0; i < count_; ++i) n += codecs_[i]->Start(out + n);
    return n;
}

// Encode walks up from 0, Decode down from count_ - 1; an empty stack gives Decode a first of -1,
// which ends the search at once.
template <typename Run>
size_t LineCodecStack::Chain(int first, int step, const Byte* in, size_t n, Byte* out, bool program,
                             Run run) {
    // The last codec that applies must be known beforehand, since it alone writes to out.
    int last = -1;
    for (int i = first; i >= 0 && i < count_; i += step)
        if (Applies(i, program)) last = i;
    if (last < 0) {
        std::memcpy(out, in, n);
        return n;
    }
    const Byte* from = in;
    // Two scratch buffers take turns so that no codec reads and writes the same one: three codecs
    // go in, scratch 0, scratch 1, out.
    int turn = 0;
    for (int i = first; i != last + step; i += step) {
        if (!Applies(i, program)) continue;
        Byte* to = i == last ? out : scratch_[turn];
        n = run(*codecs_[i], from, n, to);
        from = to;
        turn ^= 1;
    }
    return n;
}

size_t LineCodecStack::Encode(const Byte* in, size_t n, Byte* out, bool program) {
    return Chain(0, 1, in, n, out, program, [](LineCodec& c, const Byte* from, size_t len, Byte* to) {
        return c.Encode(from, len, to);
    });
}

size_t LineCodecStack::Decode(const Byte* in, size_t n, Byte* out, Byte* reply, size_t& replyLen,
                              bool program) {
    // replyLen is only added to on the way, so the caller must set it before the call.
    return Chain(count_ - 1, -1, in, n, out, program,
                 [&](LineCodec& c, const Byte* from, size_t len, Byte* to) {
                     return c.Decode(from, len, to, reply, replyLen);
                 });
}

void LineCodecStack::Restart() {
    for (int i = 0; i < count_; ++i) codecs_[i]->Restart();
}

namespace {
class Telnet : public LineCodec {
public:
    // IAC doubled, CR given a NUL.
    Growth EncodeGrowth() const override { return {2, 0}; }
    // Each command answered once with three bytes, one begun in an
    // earlier read included.
    Growth ReplyGrowth() const override { return {1, 3}; }
    size_t Start(Byte* out) override { return codec_.Start(out); }
    size_t Encode(const Byte* in, size_t n, Byte* out) override { return codec_.Encode(in, n, out); }
    size_t Decode(const Byte* in, size_t n, Byte* out, Byte* reply, size_t& replyLen) override {
        size_t dataLen = 0, added = 0;
        // Writing starts behind the replies already there, and the count comes back separately to
        // be added.
        codec_.Decode(in, n, out, dataLen, reply + replyLen, added);
        replyLen += added;
        return dataLen;
    }
    bool ForPrograms() const override { return true; }

private:
    TelnetCodec codec_;
};

class Utf8 : public LineCodec {
public:
    // UTF-8 needs at most three bytes up to U+FFFF, as E2 94 80 for U+2500; 10 bytes in may need
    // 30 out.
    Growth EncodeGrowth() const override { return {3, 0}; }
    // A character begun in the last read may end as its bytes held so far.
    Growth DecodeGrowth() const override { return {1, 3}; }
    size_t Encode(const Byte* in, size_t n, Byte* out) override { return Utf8Codec::Encode(in, n, out); }
    size_t Decode(const Byte* in, size_t n, Byte* out, Byte*, size_t&) override {
        return codec_.Decode(in, n, out);
    }
    // Encode is static and keeps nothing between calls, so only the decoder has state to reset.
    void Restart() override { codec_.Reset(); }

private:
    Utf8Codec codec_;
};

class Vt : public LineCodec {
public:
    Growth EncodeGrowth() const override { return {VtCodec::kGrowth, 0}; }
    size_t Encode(const Byte* in, size_t n, Byte* out) override { return codec_.Encode(in, n, out); }
    // The state outlasts each Encode call; back at Data, the next output does not continue a
    // sequence left unfinished.
    void Restart() override { codec_.state = VtCodec::State::Data; }

private:
    VtCodec codec_;
};
}  // namespace

// Each call makes a new codec with its own state, owned by the caller.
std::unique_ptr<LineCodec> LineTelnetCodec() { return std::make_unique<Telnet>(); }
std::unique_ptr<LineCodec> LineUtf8Codec() { return std::make_unique<Utf8>(); }
std::unique_ptr<LineCodec> LineVtCodec() { return std::make_unique<Vt>(); }
