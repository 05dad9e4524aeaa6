// The receive path from the line through the 16550 model and the driver's
// interrupt handler into the ring, on arbitrary bytes, bursts, register
// pokes and reads: nothing out of bounds, and the ring gives the received
// bytes in order, only ever dropping the newest ones when it is full.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "framework/reset.h"
#include "session/session.h"
#include "platform/host/clock.h"
#include "platform/pc/pc.h"
#include "platform/pc/uart.h"
#include "serial/com.h"
#include "support/fake_line.h"

namespace {
FakeLine sink = [] {
    FakeLine l(2);
    l.keepOutput = false;
    return l;
}();

// Status reads in a row make the platform wait as for a polling door; on the
// fake clock that wait costs no sleep.
FakeClock fakeClock;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    ClockSetDevice(&fakeClock);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    DoorReset();
    DoorSession.comPort = 2;
    DoorSession.customIrq = data[0] & 1 ? 0 : 9;
    DoorSession.xonXoffFlowControl = data[0] & 2;
    if (DoorSession.customIrq) PcSetUartIrq(2, DoorSession.customIrq);
    PcAttachLine(2, &sink);
    PcUart(2).SetModemLines(uart::MSR_CTS | uart::MSR_DCD);
    ComOpen(2, DoorSession.customIrq, true, DoorSession.xonXoffFlowControl);
    ComSetFifo(data[1] & 3 ? (data[1] & 3) * 4 : 1);

    std::vector<Byte> expected;  // bytes that should reach the ring, in order
    size_t next = 0;             // how far the reader has matched them
    size_t pos = 2;
    while (pos < size) {
        Byte op = data[pos++];
        switch (op & 3) {
        case 0:
        case 1: {  // a burst from the line
            size_t n = op >> 2;
            if (n > size - pos) n = size - pos;
            for (size_t i = 0; i < n; ++i) {
                Byte b = data[pos + i];
                if (!DoorSession.xonXoffFlowControl || (b != 17 && b != 19)) expected.push_back(b);
            }
            PcUart(2).Receive(data + pos, n, op & 1);
            PcDeliverInterrupts();
            pos += n;
            break;
        }
        case 2:  // the foreground reads what is there
            while (ComCharReady()) {
                Byte b = ComReadChar();
                while (next < expected.size() && expected[next] != b) ++next;  // dropped when full
                if (next == expected.size()) abort();
                ++next;
            }
            break;
        case 3:  // a register poked between times
            if (pos < size) {
                Word port = static_cast<Word>(0x2F8 + ((op >> 2) & 7));
                if ((op >> 5) & 1)
                    PortIn(port);
                // The driver owns IER and MCR; a divisor latch left open would
                // make the handler read DLL for ever, as on the chip.
                else if (((op >> 2) & 7) != uart::IER && ((op >> 2) & 7) != uart::MCR &&
                         !(((op >> 2) & 7) == uart::LCR && (data[pos] & uart::LCR_DLAB)))
                    PortOut(port, data[pos]);
                ++pos;
            }
            break;
        }
    }
    ComClose();
    PcAttachLine(2, nullptr);
    return 0;
}
