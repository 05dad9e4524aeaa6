// Screen clearing for a caller on an ordinary (VT) terminal: BBS terminals
// clear on FF and home the cursor on ESC[2J; a VT terminal does neither. So
// every FF and every ESC[2J goes out as ESC[2J ESC[H, and nothing else
// changes. The bytes stream through: a sequence split between calls is
// followed, never held back.
#pragma once
#include <cstddef>

#include "platform/pc/types.h"

struct VtCodec {
    enum class State : Byte { Data, Esc, Csi, Csi2 };
    State state = State::Data;
    // At most 7 n bytes out (an FF becomes seven); returns the count.
    static constexpr size_t kGrowth = 7;
    size_t Encode(const Byte* in, size_t n, Byte* out);
};
