// The telnet layer of a line: the door's bytes out with IAC doubled and CR
// made CR NUL (outside binary mode); the caller's bytes in with commands and
// subnegotiations taken out, IAC IAC made 255, CR NUL and CR LF made CR
// (outside binary mode); option negotiation for binary, echo and
// suppress-go-ahead, so a telnet client goes to 8-bit character mode.
#pragma once
#include <cstddef>

#include "platform/pc/types.h"

namespace telnet {
constexpr Byte IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251;
constexpr Byte SB = 250, GA = 249, EL = 248, EC = 247, AYT = 246, AO = 245, IP = 244,
               BRK = 243, DM = 242, NOP = 241, SE = 240;
constexpr Byte OPT_BINARY = 0, OPT_ECHO = 1, OPT_SGA = 3;
}  // namespace telnet

struct TelnetCodec {
    enum class Q : Byte { No, Yes, WantYes, WantNo };
    enum class State : Byte { Data, Cr, Iac, Option, Sub, SubIac };

    State state = State::Data;
    Byte command = 0;  // WILL/WONT/DO/DONT awaiting its option
    Q us[256];         // options we perform (WILL)
    Q him[256];        // options the caller performs (DO)

    TelnetCodec() { Reset(); }
    void Reset();
    // The server's opening offer: WILL ECHO, WILL SGA, WILL BINARY, DO SGA,
    // DO BINARY. Returns the bytes written to out (at most 15).
    size_t Start(Byte* out);
    // Caller's bytes: data written to data (at most n), replies to reply
    // (at most n + 3). Either pointer's count is returned through the sizes.
    void Decode(const Byte* in, size_t n, Byte* data, size_t& dataLen, Byte* reply,
                size_t& replyLen);
    // Door's bytes: at most 2 n written to out; returns the count.
    size_t Encode(const Byte* in, size_t n, Byte* out) const;

    bool SendingBinary() const { return us[telnet::OPT_BINARY] == Q::Yes; }
    bool ReceivingBinary() const { return him[telnet::OPT_BINARY] == Q::Yes; }

private:
    void Negotiate(Byte cmd, Byte option, Byte* reply, size_t& replyLen);
};
