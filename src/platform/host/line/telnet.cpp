// Telnet option negotiation follows the Q method: a request we made is
// answered, not echoed back, so two agreeing ends never loop.
#include "platform/host/line/telnet.h"

#include <initializer_list>

using namespace telnet;

namespace {
bool WeSupport(Byte option) { return option == OPT_BINARY || option == OPT_ECHO || option == OPT_SGA; }
// The caller echoing our output back would be wrong; binary and SGA are welcome.
bool HeMaySupport(Byte option) { return option == OPT_BINARY || option == OPT_SGA; }

void Put3(Byte* reply, size_t& len, Byte cmd, Byte option) {
    reply[len++] = IAC;
    reply[len++] = cmd;
    reply[len++] = option;
}

// The other end asks to turn an option on (DO for ours, WILL for his).
void Asked(TelnetCodec::Q& q, bool supported, Byte agree, Byte refuse, Byte option, Byte* reply,
           size_t& len) {
    using Q = TelnetCodec::Q;
    if (q == Q::No) {
        if (supported) {
            q = Q::Yes;
            Put3(reply, len, agree, option);
        } else {
            Put3(reply, len, refuse, option);
        }
    } else if (q == Q::WantYes) {
        q = Q::Yes;
    } else if (q == Q::WantNo) {
        q = Q::No;  // he insists after we withdrew; we stay withdrawn
    }
}

// The other end turns an option off (DONT for ours, WONT for his).
void Refused(TelnetCodec::Q& q, Byte ack, Byte option, Byte* reply, size_t& len) {
    using Q = TelnetCodec::Q;
    if (q == Q::Yes) Put3(reply, len, ack, option);
    q = Q::No;
}
}  // namespace

void TelnetCodec::Reset() {
    state = State::Data;
    command = 0;
    for (auto& q : us) q = Q::No;
    for (auto& q : him) q = Q::No;
}

size_t TelnetCodec::Start(Byte* out) {
    size_t n = 0;
    for (Byte option : {OPT_ECHO, OPT_SGA, OPT_BINARY}) {
        us[option] = Q::WantYes;
        Put3(out, n, WILL, option);
    }
    for (Byte option : {OPT_SGA, OPT_BINARY}) {
        him[option] = Q::WantYes;
        Put3(out, n, DO, option);
    }
    return n;
}

void TelnetCodec::Negotiate(Byte cmd, Byte option, Byte* reply, size_t& len) {
    switch (cmd) {
    case DO:
        Asked(us[option], WeSupport(option), WILL, WONT, option, reply, len);
        break;
    case DONT:
        Refused(us[option], WONT, option, reply, len);
        break;
    case WILL:
        Asked(him[option], HeMaySupport(option), DO, DONT, option, reply, len);
        break;
    case WONT:
        Refused(him[option], DONT, option, reply, len);
        break;
    default:
        break;
    }
}

void TelnetCodec::Decode(const Byte* in, size_t n, Byte* data, size_t& dataLen, Byte* reply,
                         size_t& replyLen) {
    dataLen = 0;
    replyLen = 0;
    for (size_t i = 0; i < n; ++i) {
        Byte b = in[i];
        switch (state) {
        case State::Cr:
            state = State::Data;
            // CR NUL and CR LF are a plain Enter from a client in NVT mode.
            if (!ReceivingBinary() && (b == 0 || b == '\n')) break;
            [[fallthrough]];
        case State::Data:
            if (b == IAC) {
                state = State::Iac;
            } else {
                data[dataLen++] = b;
                if (b == '\r' && !ReceivingBinary()) state = State::Cr;
            }
            break;
        case State::Iac:
            if (b == IAC) {
                data[dataLen++] = IAC;
                state = State::Data;
            } else if (b == WILL || b == WONT || b == DO || b == DONT) {
                command = b;
                state = State::Option;
            } else if (b == SB) {
                state = State::Sub;
            } else {
                state = State::Data;  // NOP, GA, AYT and the rest carry no data
            }
            break;
        case State::Option:
            Negotiate(command, b, reply, replyLen);
            state = State::Data;
            break;
        case State::Sub:
            if (b == IAC) state = State::SubIac;
            break;
        case State::SubIac:
            state = b == SE ? State::Data : State::Sub;
            break;
        }
    }
}

size_t TelnetCodec::Encode(const Byte* in, size_t n, Byte* out) const {
    size_t len = 0;
    bool binary = SendingBinary();
    for (size_t i = 0; i < n; ++i) {
        Byte b = in[i];
        out[len++] = b;
        if (b == IAC) {
            out[len++] = IAC;
        } else if (b == '\r' && !binary && !(i + 1 < n && in[i + 1] == '\n')) {
            out[len++] = 0;
        }
    }
    return len;
}
