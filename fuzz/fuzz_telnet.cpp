// The telnet layer on arbitrary caller bytes, fed in arbitrary pieces: no
// output beyond its bounds, replies that are whole commands, and the door's
// own bytes surviving an encode and a decode unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/host/line/telnet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    TelnetCodec server;
    Byte offer[16];
    server.Start(offer);
    Byte out[4096], reply[4096 + 8];
    size_t pos = 1;
    // Caller's bytes in pieces whose lengths come from the input too.
    while (pos < size) {
        size_t piece = 1 + data[pos] % 64;
        ++pos;
        if (piece > size - pos) piece = size - pos;
        size_t dataLen = 0, replyLen = 0;
        server.Decode(data + pos, piece, out, dataLen, reply, replyLen);
        if (dataLen > piece || replyLen > piece + 3) abort();
        if (replyLen % 3 != 0) abort();
        for (size_t i = 0; i < replyLen; i += 3)
            if (reply[i] != telnet::IAC || reply[i + 1] < telnet::WILL) abort();
        pos += piece;
    }
    // Whatever the negotiation left, the door's bytes come through.
    TelnetCodec peer = server;
    peer.state = TelnetCodec::State::Data;
    for (int i = 0; i < 256; ++i) peer.him[i] = server.us[i];
    size_t n = size - 1 < 1024 ? size - 1 : 1024;
    Byte encoded[2048];
    size_t en = server.Encode(data + 1, n, encoded);
    if (en > 2 * n) abort();
    size_t dataLen = 0, replyLen = 0;
    Byte decoded[2048], junk[2048 + 8];
    peer.Decode(encoded, en, decoded, dataLen, junk, replyLen);
    // Outside binary mode an Enter is CR NUL or CR LF either way; compare
    // only in binary, where nothing but IAC is touched.
    if (server.SendingBinary() && (dataLen != n || memcmp(decoded, data + 1, n) != 0)) abort();
    return 0;
}
