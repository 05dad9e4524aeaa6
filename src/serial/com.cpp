// The UART driver: port table, interrupt handler and receive ring, flow
// control and time-outs. Everything goes through port reads and writes, the
// interrupt vectors, cli/sti and the BIOS tick count.
//
// The ring is single producer (ComInterrupt) / single consumer (the
// foreground): a slot is written before the release store of ringTail that
// publishes it, and read before the release store of ringHead that frees it.
#include "serial/com.h"

#include "framework/session.h"
#include "platform/clock.h"
#include "platform/dos.h"
#include "platform/pc.h"
#include "platform/uart.h"

ComPortState comState;

namespace {
constexpr Word kRingMask = 1023;
constexpr Byte kXon = 17, kXoff = 19;
constexpr Integer kSendBudgetTicks = 2160;
constexpr Integer kTicksPerSecond = 18;

struct PortEntry {
    Word base;
    Byte vector;
    Byte mask;
};
const PortEntry kPorts[4] = {
    {0x3F8, 0x0C, 0x10},
    {0x2F8, 0x0B, 0x08},
    {0x3E8, 0x0C, 0x10},
    {0x2E8, 0x0B, 0x08},
};

// Lets an idle wait return at once when the caller's bytes are already in.
bool RingHoldsBytes() {
    return comState.ringHead.load(std::memory_order_acquire) !=
           comState.ringTail.load(std::memory_order_acquire);
}

// One tick off the budget for every change of the tick count.
bool BudgetLeft(Word& remembered, Integer& budget) {
    Word now = BiosTickCount();
    if (now != remembered) {
        remembered = now;
        if (--budget <= 0) return false;
    }
    return true;
}
}  // namespace

void ComSetFifo(Integer level) {
    if (comState.portBase == 0) return;  // never reached before a port is chosen
    Byte fcr;
    switch (level) {
    case 1: fcr = 0x01; break;
    case 4: fcr = 0x41; break;
    case 8: fcr = 0x81; break;
    case 14: fcr = 0xC1; break;
    default: fcr = 0x00; break;
    }
    PortOut(comState.portBase + uart::FCR, fcr);
}

void ComOpen(Integer port) {
    if (comState.portOpen || port < 1 || port > 4) return;
    Integer irq = DoorSession.customIrq;
    comState.irqOnSlave = irq > 7;
    comState.picBase = comState.irqOnSlave ? pic::SLAVE_COMMAND : pic::MASTER_COMMAND;
    const PortEntry& entry = kPorts[port - 1];
    comState.portBase = entry.base;
    if (irq == 0) {
        comState.irqVector = entry.vector;
        comState.irqMask = entry.mask;
    } else {
        comState.irqVector = static_cast<Byte>(irq <= 7 ? irq + 8 : irq + 0x68);
        comState.irqMask = static_cast<Byte>(1u << (irq % 8));
    }
    Word base = comState.portBase;
    PortIn(base + uart::RBR);
    PortIn(base + uart::IIR);

    DisableInterrupts();
    comState.savedVector = GetIntVec(comState.irqVector);
    SetIntVec(comState.irqVector, ComInterrupt);
    comState.ringHead.store(0, std::memory_order_relaxed);
    comState.ringTail.store(0, std::memory_order_relaxed);
    PortOut(base + uart::MCR, PortIn(base + uart::MCR) | 0x0B);
    PortOut(base + uart::IER, 0x01);
    Word maskPort = comState.picBase + 1;
    PortOut(maskPort, static_cast<Byte>(PortIn(maskPort) & ~comState.irqMask));
    EnableInterrupts();

    ComSetFifo(14);
    HostAddReadyCheck(RingHoldsBytes);
    comState.portOpen = true;
}

void ComClose() {
    if (!comState.portOpen) return;
    comState.portOpen = false;
    Word base = comState.portBase;
    ComSetFifo(0);
    DisableInterrupts();
    Word maskPort = comState.picBase + 1;
    PortOut(maskPort, static_cast<Byte>(PortIn(maskPort) | comState.irqMask));
    PortOut(base + uart::IER, 0);
    PortOut(base + uart::MCR, PortIn(base + uart::MCR) & 0xF7);
    SetIntVec(comState.irqVector, comState.savedVector);
    EnableInterrupts();
    PortOut(base + uart::MCR, PortIn(base + uart::MCR) & 0xFD);
}

void ComSetParams(LongInt rate, Integer dataBits, Integer parity, Integer stopBits) {
    if (!comState.portOpen) return;
    ComSetBaud(rate);
    ComSetLine(dataBits, parity, stopBits);
}

void ComSetBaud(LongInt rate) {
    if (rate == 0 || !comState.portOpen) return;
    LongInt divisor = 115200 / rate;
    Word base = comState.portBase;
    DisableInterrupts();
    Byte lcr = PortIn(base + uart::LCR);
    PortOut(base + uart::LCR, lcr | uart::LCR_DLAB);
    PortOut(base + uart::DLL, static_cast<Byte>(divisor & 0xFF));
    PortOut(base + uart::DLM, static_cast<Byte>((divisor >> 8) & 0xFF));
    PortOut(base + uart::LCR, lcr);
    EnableInterrupts();
}

void ComSetLine(Integer dataBits, Integer parity, Integer stopBits) {
    if (parity < 0 || parity > 2 || dataBits < 5 || dataBits > 8 || stopBits < 1 || stopBits > 2)
        return;
    if (!comState.portOpen) return;
    Byte lcr = static_cast<Byte>(dataBits - 5);
    if (stopBits != 1) lcr |= 0x04;
    if (parity == 2) lcr |= 0x08;
    if (parity == 1) lcr |= 0x18;
    DisableInterrupts();
    PortOut(comState.portBase + uart::LCR, lcr);
    EnableInterrupts();
}

bool ComCharReady() { return RingHoldsBytes(); }

bool ComCarrier() {
    if (!comState.portOpen) return false;  // no UART of ours to ask
    return PortIn(comState.portBase + uart::MSR) & uart::MSR_DCD;
}

Byte ComReadChar() {
    Word head = comState.ringHead.load(std::memory_order_relaxed);
    if (head == comState.ringTail.load(std::memory_order_acquire)) return 255;
    Byte c = comState.receiveRing[head];
    comState.ringHead.store(static_cast<Word>((head + 1) & kRingMask), std::memory_order_release);
    return c;
}

void ComSendChar(Byte b) {
    if (!comState.portOpen) return;
    Word base = comState.portBase;
    Word remembered = BiosTickCount();
    Integer budget = kSendBudgetTicks;
    PortOut(base + uart::MCR, PortIn(base + uart::MCR) | 0x0B);
    if (DoorSession.ctsFlowControl) {
        while (!(PortIn(base + uart::MSR) & uart::MSR_CTS))
            if (!BudgetLeft(remembered, budget)) return;
    }
    if (DoorSession.xonXoffFlowControl) {
        // No time limit: only the caller's XON, another byte, or a hang-up ends it.
        while (comState.xoffReceived.load(std::memory_order_acquire) &&
               (PortIn(base + uart::MSR) & uart::MSR_DCD)) {
        }
    }
    while (!(PortIn(base + uart::LSR) & uart::LSR_THRE))
        if (!BudgetLeft(remembered, budget)) return;
    DisableInterrupts();
    PortOut(base + uart::THR, b);
    EnableInterrupts();
}

Integer ComWaitChar(Integer seconds) {
    Word remembered = BiosTickCount();
    Integer budget = static_cast<Integer>(kTicksPerSecond * seconds);
    for (;;) {
        if (!ComCarrier()) EndProgram(0);
        if (ComCharReady()) return ComReadChar();
        Word now = BiosTickCount();
        if (now != remembered) {
            remembered = now;
            if (--budget <= 0) return -1;
        }
    }
}

void ComInterrupt() {
    Word base = comState.portBase;
    bool flowControl = DoorSession.xonXoffFlowControl;
    if ((PortIn(base + uart::IIR) & 7) == uart::IIR_RECEIVED_DATA) {
        do {
            Byte c = PortIn(base + uart::RBR);
            if (flowControl && c == kXoff) {
                comState.xoffReceived.store(true, std::memory_order_release);
                break;
            }
            if (flowControl && c == kXon) {
                comState.xoffReceived.store(false, std::memory_order_release);
                break;
            }
            comState.xoffReceived.store(false, std::memory_order_release);
            Word tail = comState.ringTail.load(std::memory_order_relaxed);
            Word next = static_cast<Word>((tail + 1) & kRingMask);
            // A full ring keeps the 1023 bytes it holds and drops the newest.
            if (next != comState.ringHead.load(std::memory_order_acquire)) {
                comState.receiveRing[tail] = c;
                comState.ringTail.store(next, std::memory_order_release);
            }
        } while (PortIn(base + uart::LSR) & uart::LSR_DATA_READY);
    }
    if (comState.irqOnSlave) PortOut(pic::SLAVE_COMMAND, pic::OCW2_EOI);
    PortOut(pic::MASTER_COMMAND, pic::OCW2_EOI);
}
