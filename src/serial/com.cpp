// The UART driver: port table, interrupt handler and receive ring, flow
// control and time-outs. Everything goes through port reads and writes, the
// interrupt vectors, cli/sti and the BIOS tick count.
//
// The ring is single producer (ComInterrupt) / single consumer (the
// foreground): a slot is written before the release store of ringTail that
// publishes it, and read before the store of ringHead that frees it. A full
// ring loses nothing: the handler stops taking bytes from the UART, which
// then holds the caller's line back, until the foreground has read half.
#include "serial/com.h"

#include "platform/host/clock.h"
#include "platform/dos/dos.h"
#include "platform/pc/invariant.h"
#include "platform/pc/pc.h"
#include "platform/pc/uart.h"

ComPortState comState;

namespace {
using namespace uart;

constexpr Word kRingMask = 1023;
// A paused receiver starts again once the ring has this many free slots.
constexpr Word kResumeFree = 512;
constexpr Byte kXon = 17, kXoff = 19;
constexpr Integer kSendBudgetTicks = 2160;
constexpr Integer kTicksPerSecond = 18;
// XOFF pauses that have held the sender, together, as long as key input's
// inactivity limit (three idle spans of 61 s, at 18.2 ticks a second) since
// the caller last typed are taken as released: a caller who sends nothing
// but XON and XOFF must not pin the node.
constexpr Integer kXoffReleaseTicks = 3332;
constexpr Byte kMcrOnLine = MCR_DTR | MCR_RTS | MCR_OUT2;

bool (*pauseTimeUp)() = nullptr;
bool PauseTimeUp() { return pauseTimeUp && pauseTimeUp(); }

Byte IrqVector(int irq) {
    return static_cast<Byte>(irq < 8 ? pic::MASTER_VECTOR_BASE + irq
                                     : pic::SLAVE_VECTOR_BASE + (irq - 8));
}
Byte IrqMask(int irq) { return static_cast<Byte>(1u << (irq % 8)); }

// Lets an idle wait return at once when the caller's bytes are already in.
bool RingHoldsBytes() {
    return comState.ringHead.load(std::memory_order_acquire) !=
           comState.ringTail.load(std::memory_order_acquire);
}

// One byte's time-out: one tick off for every change of the tick count. The
// count is first read when the byte has to wait at all, which a byte that
// goes straight out never does.
struct SendBudget {
    bool started = false;
    Word remembered = 0;
    Integer left = kSendBudgetTicks;

    void Start() {
        if (started) return;
        started = true;
        remembered = BiosTickCount();
    }
    bool Left() {
        if (!started) {
            Start();
            return true;
        }
        Word now = BiosTickCount();
        if (now != remembered) {
            remembered = now;
            if (--left <= 0) return false;
        }
        return true;
    }
};

Word RingFree() {
    Word head = comState.ringHead.load(std::memory_order_seq_cst);
    Word tail = comState.ringTail.load(std::memory_order_relaxed);
    return static_cast<Word>((head - tail - 1) & kRingMask);
}

// The handler, on a full ring: the caller's bytes stay in the UART, and the
// host line holds the rest back as a held-off modem would, instead of their
// being lost. Returns false when the foreground made room meanwhile (it may
// not have seen the pause yet) and the handler goes on taking bytes.
bool PauseReceiving(Word base) {
    PortOut(base + IER, 0);
    comState.receivePaused.store(true, std::memory_order_seq_cst);
    if (RingFree() == 0 || !comState.receivePaused.exchange(false)) return true;
    PortOut(base + IER, IER_RECEIVED_DATA);
    return false;
}

void ResumeReceiving() {
    DisableInterrupts();
    if (comState.receivePaused.exchange(false)) PortOut(comState.portBase + IER, IER_RECEIVED_DATA);
    EnableInterrupts();  // what waited in the UART comes in now
}

bool CtsOff(Word base) {
    return comState.ctsFlowControl && !(PortIn(base + MSR) & MSR_CTS);
}
bool TransmitterFull(Word base) { return !(PortIn(base + LSR) & LSR_THRE); }

// Holds the sender while the caller's XOFF stands and carrier is up, until
// the pauses since the caller last typed have lasted kXoffReleaseTicks in
// all (across bytes), or the caller's time is up; an XOFF after that holds
// nothing until the caller types again. Takes nothing off the byte's budget.
void WaitOutXoff(Word base, SendBudget& budget) {
    if (!comState.xoffReceived.load(std::memory_order_acquire)) return;
    budget.Start();
    Word seen = BiosTickCount();
    bool due = true;  // the limits are looked at first, then at each tick
    for (;;) {
        if (comState.keyArrived.exchange(false, std::memory_order_acq_rel)) comState.xoffHeldTicks = 0;
        if (!comState.xoffReceived.load(std::memory_order_acquire)) return;
        if (due && (comState.xoffHeldTicks >= kXoffReleaseTicks || PauseTimeUp())) return;
        due = false;
        if (!(PortIn(base + MSR) & MSR_DCD)) return;
        Word now = BiosTickCount();
        if (now != seen) {
            seen = now;
            ++comState.xoffHeldTicks;
            due = true;
        }
    }
}
}  // namespace

void ComSetFifo(Integer level) {
    if (comState.portBase == 0) return;  // never reached before a port is chosen
    Byte fcr;
    switch (level) {
    case 1: fcr = FCR_ENABLE | FCR_TRIGGER_1; break;
    case 4: fcr = FCR_ENABLE | FCR_TRIGGER_4; break;
    case 8: fcr = FCR_ENABLE | FCR_TRIGGER_8; break;
    case 14: fcr = FCR_ENABLE | FCR_TRIGGER_14; break;
    default: fcr = 0x00; break;
    }
    PortOut(comState.portBase + FCR, fcr);
}

void ComReset() {
    comState.portOpen = false;
    comState.portBase = 0;
    comState.irqVector = 0;
    comState.irqMask = 0;
    comState.picBase = 0;
    comState.irqOnSlave = false;
    comState.savedVector = nullptr;
    comState.ringHead = 0;
    comState.ringTail = 0;
    comState.xoffReceived = false;
    comState.receivePaused = false;
    comState.ctsFlowControl = false;
    comState.xonXoffFlowControl = false;
    comState.keyArrived = false;
    comState.xoffHeldTicks = 0;
    pauseTimeUp = nullptr;
    comState.sendStalled = false;
}

void ComSetPauseLimit(bool (*timeUp)()) { pauseTimeUp = timeUp; }

void ComOpen(Integer port, Integer customIrq, bool ctsFlowControl, bool xonXoffFlowControl) {
    if (comState.portOpen || port < 1 || port > 4) return;
    Require(customIrq >= 0 && customIrq <= 15, "ComOpen: customIrq outside 0-15");
    comState.irqOnSlave = customIrq > 7;
    comState.picBase = comState.irqOnSlave ? pic::SLAVE_COMMAND : pic::MASTER_COMMAND;
    comState.portBase = pcport::COM_BASE[port - 1];
    int irq = customIrq != 0 ? customIrq : pcport::COM_STANDARD_IRQ[port - 1];
    comState.irqVector = IrqVector(irq);
    comState.irqMask = IrqMask(irq);
    comState.ctsFlowControl = ctsFlowControl;
    comState.xonXoffFlowControl.store(xonXoffFlowControl, std::memory_order_relaxed);
    comState.sendStalled = false;
    Word base = comState.portBase;
    PortIn(base + RBR);
    PortIn(base + IIR);

    DisableInterrupts();
    comState.savedVector = GetIntVec(comState.irqVector);
    SetIntVec(comState.irqVector, ComInterrupt);
    comState.ringHead.store(0, std::memory_order_relaxed);
    comState.ringTail.store(0, std::memory_order_relaxed);
    comState.receivePaused.store(false, std::memory_order_relaxed);
    PortOut(base + MCR, PortIn(base + MCR) | kMcrOnLine);
    PortOut(base + IER, IER_RECEIVED_DATA);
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
    comState.receivePaused.store(false, std::memory_order_relaxed);  // a read after this turns nothing on
    PortOut(base + IER, 0);
    PortOut(base + MCR, static_cast<Byte>(PortIn(base + MCR) & ~MCR_OUT2));
    SetIntVec(comState.irqVector, comState.savedVector);
    EnableInterrupts();
    PortOut(base + MCR, static_cast<Byte>(PortIn(base + MCR) & ~MCR_RTS));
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
    Byte lcr = PortIn(base + LCR);
    PortOut(base + LCR, lcr | LCR_DLAB);
    PortOut(base + DLL, static_cast<Byte>(divisor & 0xFF));
    PortOut(base + DLM, static_cast<Byte>((divisor >> 8) & 0xFF));
    PortOut(base + LCR, lcr);
    EnableInterrupts();
}

void ComSetLine(Integer dataBits, Integer parity, Integer stopBits) {
    if (parity < 0 || parity > 2 || dataBits < 5 || dataBits > 8 || stopBits < 1 || stopBits > 2)
        return;
    if (!comState.portOpen) return;
    Byte lcr = static_cast<Byte>((dataBits - 5) & LCR_WORD_LENGTH);
    if (stopBits != 1) lcr |= LCR_TWO_STOP_BITS;
    if (parity == 2) lcr |= LCR_PARITY_ENABLE;
    if (parity == 1) lcr |= LCR_PARITY_ENABLE | LCR_EVEN_PARITY;
    DisableInterrupts();
    PortOut(comState.portBase + LCR, lcr);
    EnableInterrupts();
}

bool ComCharReady() { return RingHoldsBytes(); }

bool ComCarrier() {
    if (!comState.portOpen) return false;  // no UART of ours to ask
    return PortIn(comState.portBase + MSR) & MSR_DCD;
}

Byte ComReadChar() {
    Word head = comState.ringHead.load(std::memory_order_relaxed);
    if (head == comState.ringTail.load(std::memory_order_acquire)) return 255;
    Byte c = comState.receiveRing[head];
    // Sequentially consistent with the handler's pause: either the handler
    // sees this slot free, or this side sees the pause.
    comState.ringHead.store(static_cast<Word>((head + 1) & kRingMask), std::memory_order_seq_cst);
    if (comState.receivePaused.load(std::memory_order_seq_cst) && RingFree() >= kResumeFree)
        ResumeReceiving();
    return c;
}

void ComSendChar(Byte b) {
    if (!comState.portOpen) return;
    Word base = comState.portBase;
    SendBudget budget;
    PortOut(base + MCR, PortIn(base + MCR) | kMcrOnLine);
    if (comState.sendStalled) {
        // A caller who stopped reading costs one time-out, not one per byte.
        if (CtsOff(base) || TransmitterFull(base)) return;
        comState.sendStalled = false;
    }
    while (CtsOff(base))
        if (!budget.Left()) {
            comState.sendStalled = true;
            return;
        }
    if (comState.xonXoffFlowControl.load(std::memory_order_relaxed)) WaitOutXoff(base, budget);
    while (TransmitterFull(base))
        if (!budget.Left()) {
            comState.sendStalled = true;
            return;
        }
    DisableInterrupts();
    PortOut(base + THR, b);
    EnableInterrupts();
}

Integer ComWaitChar(Integer seconds) {
    Word remembered = BiosTickCount();
    Integer budget = static_cast<Integer>(kTicksPerSecond * seconds);
    for (;;) {
        if (!ComCarrier()) EndProgramAs(EndKind::CarrierLost);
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
    bool flowControl = comState.xonXoffFlowControl.load(std::memory_order_relaxed);
    if ((PortIn(base + IIR) & IIR_ID_MASK) == IIR_RECEIVED_DATA) {
        do {
            if (RingFree() == 0 && PauseReceiving(base)) break;
            Byte c = PortIn(base + RBR);
            if (flowControl && c == kXoff) {
                comState.xoffReceived.store(true, std::memory_order_release);
                break;
            }
            if (flowControl && c == kXon) {
                comState.xoffReceived.store(false, std::memory_order_release);
                break;
            }
            comState.xoffReceived.store(false, std::memory_order_release);
            comState.keyArrived.store(true, std::memory_order_release);
            Word tail = comState.ringTail.load(std::memory_order_relaxed);
            comState.receiveRing[tail] = c;
            comState.ringTail.store(static_cast<Word>((tail + 1) & kRingMask), std::memory_order_release);
        } while (PortIn(base + LSR) & LSR_DATA_READY);
    }
    if (comState.irqOnSlave) PortOut(pic::SLAVE_COMMAND, pic::OCW2_EOI);
    PortOut(pic::MASTER_COMMAND, pic::OCW2_EOI);
}
