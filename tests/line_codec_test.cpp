// The codecs between the door and the caller: VT screen clearing streamed
// through any split, and every stack's stated growth holding for the worst
// inputs (the pump sizes its buffers from those figures alone).
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "platform/host/line/codec.h"
#include "platform/host/line/vt.h"

namespace {
std::string EncodeVt(VtCodec& codec, const std::string& in) {
    std::vector<Byte> out(in.size() * VtCodec::kGrowth + 1);
    size_t n = codec.Encode(reinterpret_cast<const Byte*>(in.data()), in.size(), out.data());
    return std::string(reinterpret_cast<const char*>(out.data()), n);
}

TEST(VtCodecTest, FormFeedAndClearScreenHomeTheCursorWhereverTheBytesAreSplit) {
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"\x0c", "\x1b[2J\x1b[H"},
        {"a\x1b[2Jb", "a\x1b[2J\x1b[Hb"},
        {"\x1b[2J\x0c", "\x1b[2J\x1b[H\x1b[2J\x1b[H"},
        {"\x1b\x1b[2J", "\x1b\x1b[2J\x1b[H"},
        // Other erasures and sequences pass as they are.
        {"\x1b[J\x1b[0J\x1b[1J\x1b[22J", "\x1b[J\x1b[0J\x1b[1J\x1b[22J"},
        {"\x1b[2;5H\x1b[2K\x1b" "2J", "\x1b[2;5H\x1b[2K\x1b" "2J"},
        {"text\r\n\xb0\xdb", "text\r\n\xb0\xdb"},
    };
    for (const Case& c : cases) {
        std::string in = c.in;
        for (size_t split = 0; split <= in.size(); ++split) {
            VtCodec codec;
            std::string got = EncodeVt(codec, in.substr(0, split));
            got += EncodeVt(codec, in.substr(split));
            EXPECT_EQ(got, c.out) << ::testing::PrintToString(in) << " split at " << split;
        }
    }
}

// Each stack as the options build it, door side first.
std::vector<LineCodecStack*> Stacks() {
    static LineCodecStack vt, utf8Only, utf8, telnet, all, utf8Telnet;
    static bool built = false;
    if (!built) {
        vt.Push(LineVtCodec());
        utf8Only.Push(LineUtf8Codec());
        utf8.Push(LineVtCodec());
        utf8.Push(LineUtf8Codec());
        telnet.Push(LineTelnetCodec());
        all.Push(LineVtCodec());
        all.Push(LineUtf8Codec());
        all.Push(LineTelnetCodec());
        utf8Telnet.Push(LineUtf8Codec());
        utf8Telnet.Push(LineTelnetCodec());
        built = true;
    }
    return {&vt, &utf8Only, &utf8, &telnet, &all, &utf8Telnet};
}

TEST(LineCodecStackTest, NoInputGrowsBeyondWhatTheStackStates) {
    std::mt19937 rng(11);
    std::string random(3000, '\0');
    for (char& c : random) c = static_cast<char>(rng());
    const std::vector<std::string> inputs = {
        std::string(3000, '\x0c'), std::string(3000, '\xff'), std::string(3000, '\r'),
        std::string(3000, '\xdb'), random,
        // Telnet commands the door refuses, each answered.
        [] {
            std::string s;
            for (int i = 0; i < 1000; ++i) s += std::string("\xff\xfd") + static_cast<char>(100 + i % 100);
            return s;
        }(),
        // UTF-8 characters cut short, each a '?' and the byte after it.
        [] {
            std::string s;
            for (int i = 0; i < 1000; ++i) s += "\xe2\x94" "a";
            return s;
        }(),
    };
    constexpr Byte kCanary = 0xA5;
    int s = 0;
    for (LineCodecStack* stack : Stacks()) {
        for (bool program : {false, true}) {
            for (size_t k = 0; k < inputs.size(); ++k) {
                SCOPED_TRACE("stack " + std::to_string(s) + (program ? " for a program" : "") +
                             ", input " + std::to_string(k));
                const std::string& in = inputs[k];
                const Byte* bytes = reinterpret_cast<const Byte*>(in.data());
                size_t bound = stack->EncodeGrowth(program).Of(in.size());
                std::vector<Byte> out(LineCodecStack::kStepSize * 4, kCanary);
                ASSERT_LE(bound, LineCodecStack::kStepSize * 4);
                EXPECT_LE(stack->Encode(bytes, in.size(), out.data(), program), bound);
                EXPECT_EQ(out[bound], kCanary);

                size_t decodeBound = stack->DecodeGrowth(program).Of(in.size());
                size_t replyBound = stack->ReplyGrowth(program).Of(in.size());
                // Room beyond the bounds, so that a wrong figure fails here
                // rather than overrunning the heap.
                std::vector<Byte> data(4 * in.size() + 64, kCanary), reply(4 * in.size() + 64, kCanary);
                size_t replyLen = 0;
                EXPECT_LE(stack->Decode(bytes, in.size(), data.data(), reply.data(), replyLen, program),
                          decodeBound);
                EXPECT_LE(replyLen, replyBound);
                EXPECT_EQ(data[decodeBound], kCanary);
                EXPECT_EQ(reply[replyBound], kCanary);
                // One byte a call: what a codec holds from earlier calls
                // counts against the call that lets it go.
                size_t mostData = 0, mostReply = 0;
                for (size_t i = 0; i < in.size(); ++i) {
                    replyLen = 0;
                    mostData = std::max(mostData, stack->Decode(bytes + i, 1, data.data(), reply.data(),
                                                                replyLen, program));
                    mostReply = std::max(mostReply, replyLen);
                }
                EXPECT_LE(mostData, stack->DecodeGrowth(program).Of(1));
                EXPECT_LE(mostReply, stack->ReplyGrowth(program).Of(1));
            }
        }
        ++s;
    }
}
}  // namespace
