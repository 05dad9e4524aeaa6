// The processing a line adds between the door and the caller, as a stack of
// codecs (door side first: screen clearing, character set, telnet). Each
// states its worst-case growth, so the pump sizes every step from those
// figures and never writes past a buffer.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/pc/types.h"

// At most n * perByte + extra bytes out for n bytes in.
struct Growth {
    size_t perByte = 1;
    size_t extra = 0;
    size_t Of(size_t n) const { return n * perByte + extra; }
    // The most bytes in whose worst case fits in room.
    size_t Fits(size_t room) const {
        if (room < extra) return 0;
        return perByte == 0 ? SIZE_MAX : (room - extra) / perByte;
    }
    // This step followed by next.
    Growth Then(Growth next) const {
        return {perByte * next.perByte, extra * next.perByte + next.extra};
    }
};

class LineCodec {
public:
    virtual ~LineCodec() = default;
    virtual Growth EncodeGrowth() const = 0;
    virtual Growth DecodeGrowth() const { return {1, 0}; }
    // Bytes a codec answers the caller with while decoding (negotiation).
    // They go out as they are, so only the codec at the wire end answers.
    virtual Growth ReplyGrowth() const { return {0, 0}; }
    // What the codec says before anything else; returns the count.
    virtual size_t Start(Byte*) { return 0; }
    // The door's bytes toward the caller.
    virtual size_t Encode(const Byte* in, size_t n, Byte* out) = 0;
    // The caller's bytes toward the door; replies appended at reply[replyLen].
    virtual size_t Decode(const Byte* in, size_t n, Byte* out, Byte* reply, size_t& replyLen);
    // True when a program on the line needs it too (telnet: the program knows
    // nothing of it); false for what serves the door's own text only.
    virtual bool ForPrograms() const { return false; }
    // A program had the line: a sequence begun before is not finished after.
    virtual void Restart() {}
};

class LineCodecStack {
public:
    // The largest step either way; callers keep every call within it.
    static constexpr size_t kStepSize = 32768;
    // Codecs from the door's side to the wire's.
    void Push(std::unique_ptr<LineCodec> codec);
    // A codec on the door's side of all others, added once the line knows
    // it is wanted, before any of the door's bytes have passed the stack.
    void PushDoorSide(std::unique_ptr<LineCodec> codec);
    // True when a program on the line needs a relay through the stack.
    bool ForPrograms() const {
        for (int i = 0; i < count_; ++i)
            if (codecs_[i]->ForPrograms()) return true;
        return false;
    }
    // No codec at all: what goes either way passes unchanged.
    bool Empty() const { return count_ == 0; }
    // program: the line is a program's (only codecs ForPrograms apply).
    Growth EncodeGrowth(bool program) const;
    Growth DecodeGrowth(bool program) const;
    Growth ReplyGrowth(bool program) const;
    size_t Start(Byte* out);
    size_t Encode(const Byte* in, size_t n, Byte* out, bool program);
    size_t Decode(const Byte* in, size_t n, Byte* out, Byte* reply, size_t& replyLen, bool program);
    void Restart();

private:
    bool Applies(int i, bool program) const { return !program || codecs_[i]->ForPrograms(); }
    // Passes the bytes through the codecs that apply, from first in steps of
    // step (towards the wire or towards the door); run is one codec's turn.
    template <typename Run>
    size_t Chain(int first, int step, const Byte* in, size_t n, Byte* out, bool program, Run run);
    std::unique_ptr<LineCodec> codecs_[4];
    int count_ = 0;
    Byte scratch_[2][kStepSize];
};

// The codecs a line option names.
std::unique_ptr<LineCodec> LineTelnetCodec();
std::unique_ptr<LineCodec> LineUtf8Codec();
std::unique_ptr<LineCodec> LineVtCodec();
