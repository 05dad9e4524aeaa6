/*
 * Copies the door's bytes through while a small matcher, its state kept in the codec between
 * calls, spots each clear and adds the missing codes.
 */
#include "platform/host/line/vt.h"

#include <cstring>

namespace {
constexpr Byte kEsc = 27, kFormFeed = 12;
constexpr char kHome[] = "\x1b[H";
constexpr char kClearHome[] = "\x1b[2J\x1b[H";
}  // namespace

size_t VtCodec::Encode(const Byte* in, size_t n, Byte* out) {
    size_t len = 0;
    for (size_t i = 0; i < n; ++i) {
        Byte b = in[i];
        if (b == kFormFeed) {
            // Seven leaves out the literal's closing NUL.
            std::memcpy(out + len, kClearHome, 7);
            len += 7;
            state = State::Data;
            continue;
        }
        out[len++] = b;
        // Tested before the switch, so an ESC restarts the match from any state.
        if (b == kEsc) {
            state = State::Esc;
            continue;
        }
        switch (state) {
        case State::Esc: state = b == '[' ? State::Csi : State::Data; break;
        case State::Csi: state = b == '2' ? State::Csi2 : State::Data; break;
        case State::Csi2:
            // The J is already copied, so only the home follows; ESC[22J drops to Data at its
            // second 2 and gets none.
            if (b == 'J') {
                std::memcpy(out + len, kHome, 3);
                len += 3;
            }
            state = State::Data;
            break;
        case State::Data: break;
        }
    }
    return len;
}
