// The telnet layer: the caller's bytes with commands removed, the door's
// bytes escaped, and negotiation that settles without loops. Every input
// is also fed split at every boundary.
#include <gtest/gtest.h>

#include <string>

#include "platform/host/line/telnet.h"

namespace {
using namespace telnet;
// Built byte by byte so that zeros and values above 127 are kept; a plain literal would end at the
// first zero.
std::string S(std::initializer_list<int> bytes) {
    std::string s;
    for (int b : bytes) s += static_cast<char>(b);
    return s;
}

struct Decoded {
    std::string data, reply;
};
// Decodes the input in two calls on the same codec and joins what they give, so a command or line
// end cut at split has to be remembered between the calls. A split of 0 or of the full length
// makes one call empty.
Decoded DecodeSplit(TelnetCodec& c, const std::string& in, size_t split) {
    Decoded d;
    Byte data[256], reply[512];
    for (auto [from, len] : {std::pair{size_t{0}, split}, std::pair{split, in.size() - split}}) {
        size_t dl, rl;
        c.Decode(reinterpret_cast<const Byte*>(in.data()) + from, len, data, dl, reply, rl);
        d.data.append(reinterpret_cast<char*>(data), dl);
        d.reply.append(reinterpret_cast<char*>(reply), rl);
    }
    return d;
}

// A client that has agreed to everything the door offered.
void Agree(TelnetCodec& c) {
    Byte buf[64];
    // Start must come first: the DO and WILL that follow are then answers to its offers and call
    // for no reply. Afterwards binary is on both ways.
    c.Start(buf);
    std::string yes = S({IAC, DO, OPT_ECHO, IAC, DO, OPT_SGA, IAC, DO, OPT_BINARY, IAC, WILL,
                         OPT_SGA, IAC, WILL, OPT_BINARY});
    EXPECT_EQ(DecodeSplit(c, yes, 0).reply, "");
}

TEST(TelnetTest, CallerBytesWithCommandsRemoved) {
    struct Case {
        const char* name;
        bool binary;
        std::string in, data;
    };
    // A 255 inside the subnegotiation is doubled too, so only IAC SE ends it. Outside binary the
    // byte after a CR is swallowed when it is NUL or LF: CR CR LF gives two CRs, the LF belonging
    // to the second.
    const Case cases[] = {
        {"IAC IAC is 255", true, S({'a', IAC, IAC, 'b'}), S({'a', 255, 'b'})},
        {"IAC IAC in NVT", false, S({IAC, IAC}), S({255})},
        {"NOP, GA, AYT vanish", true, S({'x', IAC, NOP, IAC, GA, IAC, AYT, 'y'}), "xy"},
        {"subnegotiation vanishes", true,
         S({'p', IAC, SB, 31, 0, 80, IAC, IAC, 0, 24, IAC, SE, 'q'}), "pq"},
        {"CR NUL is Enter", false, S({'\r', 0, 'z'}), "\rz"},
        {"CR LF is Enter", false, "a\r\nb", "a\rb"},
        {"CR CR", false, "\r\r\n", "\r\r"},
        {"binary keeps CR NUL", true, S({'\r', 0}), S({'\r', 0})},
        {"binary keeps CR LF", true, "\r\n", "\r\n"},
        {"NUL alone is data", false, S({0, 'k'}), S({0, 'k'})},
    };
    for (const Case& c : cases) {
        std::string in = c.in;
        for (size_t split = 0; split <= in.size(); ++split) {
            TelnetCodec codec;
            if (c.binary) Agree(codec);
            Decoded d = DecodeSplit(codec, in, split);
            EXPECT_EQ(d.data, c.data) << c.name << " split " << split;
            EXPECT_EQ(d.reply, "") << c.name << " split " << split;
        }
    }
}

TEST(TelnetTest, DoorBytesEscaped) {
    struct Case {
        bool binary;
        std::string in, out;
    };
    // 255 is doubled in both modes. Outside binary a CR not followed by LF gets a NUL, also at the
    // end of the input, where the next byte is not known yet; in binary it passes as it is.
    const Case cases[] = {
        {true, S({255}), S({IAC, IAC})},
        {false, S({'a', 255, 'b'}), S({'a', IAC, IAC, 'b'})},
        {false, "x\r\ny", "x\r\ny"},
        {false, "x\ry", S({'x', '\r', 0, 'y'})},
        {false, "x\r", S({'x', '\r', 0})},
        {true, "x\ry\r", "x\ry\r"},
    };
    for (const Case& c : cases) {
        TelnetCodec codec;
        if (c.binary) Agree(codec);
        Byte out[64];
        size_t n = codec.Encode(reinterpret_cast<const Byte*>(c.in.data()), c.in.size(), out);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(out), n), c.out);
    }
}

TEST(TelnetTest, NegotiationSettlesAndRefusesWhatTheDoorDoesNotDo) {
    TelnetCodec c;
    Byte buf[64];
    size_t n = c.Start(buf);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), n),
              S({IAC, WILL, OPT_ECHO, IAC, WILL, OPT_SGA, IAC, WILL, OPT_BINARY, IAC, DO, OPT_SGA,
                 IAC, DO, OPT_BINARY}));
    // Offering is not enough: binary counts as on only once the other side has agreed with DO.
    EXPECT_FALSE(c.SendingBinary());
    struct Step {
        const char* name;
        std::string in, reply;
    };
    // The steps share one codec, so their order matters: DONT binary is answered only because the
    // first step turned it on, and its repeat gets nothing.
    const Step steps[] = {
        {"answers to our offers are not answered",
         S({IAC, DO, OPT_BINARY, IAC, WILL, OPT_BINARY, IAC, DO, OPT_ECHO}), ""},
        {"a repeated DO is not answered again", S({IAC, DO, OPT_BINARY}), ""},
        {"window size refused", S({IAC, WILL, 31}), S({IAC, DONT, 31})},
        {"terminal type asked of us refused", S({IAC, DO, 24}), S({IAC, WONT, 24})},
        {"the caller may not echo", S({IAC, WILL, OPT_ECHO}), S({IAC, DONT, OPT_ECHO})},
        {"DONT binary turns it off once", S({IAC, DONT, OPT_BINARY, IAC, DONT, OPT_BINARY}),
         S({IAC, WONT, OPT_BINARY})},
        {"DO binary again turns it on", S({IAC, DO, OPT_BINARY}), S({IAC, WILL, OPT_BINARY})},
        {"WONT binary from the caller", S({IAC, WONT, OPT_BINARY}), S({IAC, DONT, OPT_BINARY})},
        {"refusal of echo settles", S({IAC, DONT, OPT_ECHO, IAC, DONT, OPT_ECHO}),
         S({IAC, WONT, OPT_ECHO})},
    };
    for (const Step& s : steps) {
        // Nine bytes are cut after the fourth, between the second IAC and its command; three bytes
        // are cut right after the IAC.
        Decoded d = DecodeSplit(c, s.in, s.in.size() / 2);
        EXPECT_EQ(d.reply, s.reply) << s.name;
        EXPECT_EQ(d.data, "") << s.name;
    }
    EXPECT_TRUE(c.SendingBinary());
    EXPECT_FALSE(c.ReceivingBinary());
}

// Two ends that both follow the rules never bounce an option forever.
TEST(TelnetTest, TwoCodecsTalkingReachQuiet) {
    TelnetCodec server, client;
    Byte a[64], b[64];
    size_t an = server.Start(a);
    size_t bn = client.Start(b);
    // The cap of ten rounds turns an endless exchange into a failed check below instead of a hang.
    for (int round = 0; round < 10 && (an || bn); ++round) {
        Byte data[64], ra[64], rb[64];
        size_t dl, ral = 0, rbl = 0;
        client.Decode(a, an, data, dl, rb, rbl);
        server.Decode(b, bn, data, dl, ra, ral);
        // The replies are copied only after both ends have decoded, because a and b are still
        // being read until then.
        std::copy(ra, ra + ral, a);
        std::copy(rb, rb + rbl, b);
        an = ral;
        bn = rbl;
    }
    EXPECT_EQ(an + bn, 0u);
    EXPECT_TRUE(server.SendingBinary());
    EXPECT_TRUE(server.ReceivingBinary());
}
}  // namespace
