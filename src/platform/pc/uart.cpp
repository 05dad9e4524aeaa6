// The 16550 register model. Bytes from the line wait "on the wire" until the
// 16-byte FIFO has room, so a fast host line never overruns the FIFO; the
// receive request is a level that holds while the FIFO is at its trigger
// level, or below it once the line has gone quiet (the character time-out).
// The line's thread and the foreground share the state under the UART's
// lock, except the transmit buffer (one producer, one consumer) and what
// PublishLocked shows to the reads a sender polls without the lock.
#include "platform/pc/uart.h"

#include <cstring>

using namespace uart;

Uart::Uart(UartBuffers& buffers) : transmit_(buffers.transmit), wire_(buffers.wire) { Reset(); }

void Uart::Reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    ier_ = lcr_ = mcr_ = lsrErrors_ = msrDeltas_ = scr_ = fcr_ = 0;
    receiverSetUp_.store(false, std::memory_order_relaxed);
    dll_ = dlm_ = 0;
    lastRbr_ = 0;
    thrInterrupt_ = false;
    lineIdle_ = true;
    receiveHeld_ = false;
    fifoHead_ = fifoCount_ = 0;
    wireHead_ = wireCount_ = 0;
    transmitOut_.store(transmitIn_.load());
    // Nothing attached: the sender is never held off, but there is no carrier.
    if (!line_) lineMsr_ = MSR_CTS;
    shownMsr_ = lineMsr_;
    PublishLocked();
}

void Uart::Attach(UartLine* line) {
    std::lock_guard<std::mutex> lock(mutex_);
    line_ = line;
    if (!line) {
        lineMsr_ = MSR_CTS;
        if (!(mcr_ & MCR_LOOP)) shownMsr_ = lineMsr_;
    }
    PublishLocked();
}

UartLine* Uart::Line() {
    std::lock_guard<std::mutex> lock(mutex_);
    return line_;
}

int Uart::TriggerLevelLocked() const {
    static const int kLevels[4] = {1, 4, 8, 14};
    return kLevels[(fcr_ & FCR_TRIGGER_MASK) >> 6];
}

void Uart::RefillFifoLocked() {
    int capacity = (fcr_ & FCR_ENABLE) ? kFifoSize : 1;
    while (fifoCount_ < capacity && wireCount_ > 0) {
        fifo_[(fifoHead_ + fifoCount_) % kFifoSize] = wire_[wireHead_];
        ++fifoCount_;
        wireHead_ = (wireHead_ + 1) % kWireSize;
        --wireCount_;
    }
}

void Uart::PushReceivedLocked(Byte b) {
    if (wireCount_ == kWireSize) {
        lsrErrors_ |= LSR_OVERRUN;
        return;
    }
    wire_[(wireHead_ + wireCount_) % kWireSize] = b;
    ++wireCount_;
}

Byte Uart::CurrentMsrLinesLocked() {
    if (!(mcr_ & MCR_LOOP)) return lineMsr_;
    // Loopback: the modem outputs drive the modem inputs.
    Byte v = 0;
    if (mcr_ & MCR_RTS) v |= MSR_CTS;
    if (mcr_ & MCR_DTR) v |= MSR_DSR;
    if (mcr_ & MCR_OUT1) v |= MSR_RI;
    if (mcr_ & MCR_OUT2) v |= MSR_DCD;
    return v;
}

void Uart::UpdateMsrLocked(Byte lines) {
    Byte changed = static_cast<Byte>(lines ^ shownMsr_);
    if (changed & MSR_CTS) msrDeltas_ |= MSR_DCTS;
    if (changed & MSR_DSR) msrDeltas_ |= MSR_DDSR;
    if ((changed & MSR_RI) && !(lines & MSR_RI)) msrDeltas_ |= MSR_TERI;
    if (changed & MSR_DCD) msrDeltas_ |= MSR_DDCD;
    shownMsr_ = lines;
}

Byte Uart::IdentifyLocked() {
    if ((ier_ & IER_LINE_STATUS) && lsrErrors_) return IIR_LINE_STATUS;
    if (ier_ & IER_RECEIVED_DATA) {
        if (fcr_ & FCR_ENABLE) {
            if (fifoCount_ >= TriggerLevelLocked()) return IIR_RECEIVED_DATA;
            if (fifoCount_ > 0 && wireCount_ == 0 && lineIdle_) return IIR_CHAR_TIMEOUT;
        } else if (fifoCount_ > 0) {
            return IIR_RECEIVED_DATA;
        }
    }
    if ((ier_ & IER_THRE) && thrInterrupt_) return IIR_THRE;
    if ((ier_ & IER_MODEM_STATUS) && msrDeltas_) return IIR_MODEM_STATUS;
    return IIR_NO_INTERRUPT;
}

Byte Uart::LsrLocked() const {
    Byte v = lsrErrors_;
    if (fifoCount_ > 0) v |= LSR_DATA_READY;
    int transmitCount = TransmitCount();
    if (transmitCount < kTransmitSize) v |= LSR_THRE;
    if (transmitCount == 0) v |= LSR_TEMT;
    return v;
}

void Uart::PublishLocked() {
    // On the PC, OUT2 gates the UART's interrupt onto the bus; loopback
    // disconnects it.
    bool request = (mcr_ & (MCR_OUT2 | MCR_LOOP)) == MCR_OUT2 && IdentifyLocked() != IIR_NO_INTERRUPT;
    mcrShown_.store(mcr_, std::memory_order_relaxed);
    // Relaxed is enough: what this depends on changes only by the
    // foreground's own register writes and by Attach, which comes before the
    // port table hands the UART out with a release (the line's publishes
    // store the same value again).
    bool thrAlone = !(lcr_ & LCR_DLAB) && !(mcr_ & MCR_LOOP) && !(ier_ & IER_THRE);
    thrLine_.store(thrAlone ? line_ : nullptr, std::memory_order_relaxed);
    lsrShown_.store(LsrLocked(), std::memory_order_relaxed);
    msrShown_.store(static_cast<Byte>(shownMsr_ | msrDeltas_), std::memory_order_relaxed);
    bool was = requestShown_.load(std::memory_order_relaxed);
    requestShown_.store(request, std::memory_order_release);
    if (requestAny_ && request != was) {
        if (request)
            requestAny_->fetch_or(requestBit_, std::memory_order_release);
        else
            requestAny_->fetch_and(static_cast<Byte>(~requestBit_), std::memory_order_release);
    }
}

void Uart::WireRequest(std::atomic<Byte>* any, Byte bit) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (requestAny_ && requestShown_.load(std::memory_order_relaxed))
        requestAny_->fetch_and(static_cast<Byte>(~requestBit_), std::memory_order_release);
    requestAny_ = any;
    requestBit_ = bit;
    if (requestAny_ && requestShown_.load(std::memory_order_relaxed))
        requestAny_->fetch_or(requestBit_, std::memory_order_release);
}

Byte Uart::ReadLocked(int offset, bool& notify) {
    bool dlab = lcr_ & LCR_DLAB;
    switch (offset) {
    case RBR:
        if (dlab) return dll_;
        if (fifoCount_ > 0) {
            lastRbr_ = fifo_[fifoHead_];
            fifoHead_ = (fifoHead_ + 1) % kFifoSize;
            --fifoCount_;
            RefillFifoLocked();
            if (receiveHeld_ && wireCount_ <= kWireSize / 2) {
                receiveHeld_ = false;
                notify = true;
            }
        }
        return lastRbr_;
    case IER:
        return dlab ? dlm_ : ier_;
    case IIR: {
        Byte id = IdentifyLocked();
        if (id == IIR_THRE) thrInterrupt_ = false;
        return static_cast<Byte>(id | ((fcr_ & FCR_ENABLE) ? IIR_FIFOS_ENABLED : 0));
    }
    case LCR:
        return lcr_;
    case MCR:
        return mcr_;
    case LSR: {
        Byte v = LsrLocked();
        lsrErrors_ = 0;
        return v;
    }
    case MSR: {
        Byte v = static_cast<Byte>(shownMsr_ | msrDeltas_);
        msrDeltas_ = 0;
        return v;
    }
    default:
        return scr_;
    }
}

void Uart::WriteLocked(int offset, Byte value, bool& notify) {
    bool dlab = lcr_ & LCR_DLAB;
    switch (offset) {
    case THR:
        if (dlab) {
            dll_ = value;
            notify = true;
            return;
        }
        thrInterrupt_ = false;
        if (mcr_ & MCR_LOOP) {
            PushReceivedLocked(value);
            lineIdle_ = true;
            RefillFifoLocked();
            if (ier_ & IER_THRE) thrInterrupt_ = true;
            return;
        }
        if (!line_) {  // nothing attached: the byte leaves into the void
            if (ier_ & IER_THRE) thrInterrupt_ = true;
            return;
        }
        if (PushTransmit(value)) notify = true;
        if (TransmitCount() < kTransmitSize && (ier_ & IER_THRE)) thrInterrupt_ = true;
        return;
    case IER:
        if (dlab) {
            dlm_ = value;
            notify = true;
            return;
        }
        // Enabling the THRE interrupt while the holding register is empty
        // raises it at once, as a 16550 does.
        if ((value & IER_THRE) && !(ier_ & IER_THRE) && TransmitCount() < kTransmitSize)
            thrInterrupt_ = true;
        ier_ = value & IER_BITS;
        return;
    case FCR:
        if ((value ^ fcr_) & FCR_ENABLE) {
            fifoHead_ = fifoCount_ = 0;
        }
        if (value & FCR_CLEAR_RX) fifoHead_ = fifoCount_ = 0;
        if (value & FCR_CLEAR_TX) transmitOut_.store(transmitIn_.load());
        fcr_ = value & (FCR_ENABLE | FCR_TRIGGER_MASK);
        RefillFifoLocked();
        // A driver sets the FIFO up after it has armed the receive interrupt,
        // as the last step of opening the port; what came before is cleared.
        if ((ier_ & IER_RECEIVED_DATA) && !receiverSetUp_.load(std::memory_order_relaxed)) {
            receiverSetUp_.store(true, std::memory_order_release);
            notify = true;
        }
        return;
    case LCR:
        if ((value ^ lcr_) & ~LCR_DLAB) notify = true;
        lcr_ = value;
        return;
    case MCR: {
        Byte old = mcr_;
        mcr_ = value & MCR_BITS;
        if ((old & MCR_DTR) && !(mcr_ & MCR_DTR)) ++dtrDrops_;
        if ((old ^ mcr_) & (MCR_DTR | MCR_RTS | MCR_LOOP)) notify = true;
        UpdateMsrLocked(CurrentMsrLinesLocked());
        return;
    }
    case SCR:
        scr_ = value;
        return;
    default:
        return;  // LSR and MSR are read-only
    }
}

Byte Uart::ReadLocking(int offset) {
    bool notify = false;
    Byte v;
    UartLine* line;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        v = ReadLocked(offset, notify);
        PublishLocked();
        line = line_;
    }
    if (notify && line) line->UartChanged();
    return v;
}

void Uart::WriteLocking(int offset, Byte value) {
    bool notify = false;
    UartLine* line;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        WriteLocked(offset, value, notify);
        PublishLocked();
        line = line_;
    }
    if (notify && line) line->UartChanged();
}

size_t Uart::Receive(const Byte* data, size_t n, bool moreComing) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (mcr_ & MCR_LOOP) return n;  // the receiver listens to the transmitter only
    size_t room = static_cast<size_t>(kWireSize - wireCount_);
    size_t take = n < room ? n : room;
    for (size_t i = 0; i < take; ++i) PushReceivedLocked(data[i]);
    RefillFifoLocked();
    if (take < n) {
        receiveHeld_ = true;
        lineIdle_ = false;
    } else {
        lineIdle_ = !moreComing;
    }
    PublishLocked();
    return take;
}

size_t Uart::TakeTransmit(Byte* out, size_t max, bool bySender) {
    size_t n;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        uint32_t taken = transmitOut_.load(std::memory_order_relaxed);
        uint32_t count = transmitIn_.load(std::memory_order_acquire) - taken;
        bool wasFull = count == kTransmitSize;
        n = max < count ? max : count;
        // At most two pieces: up to the buffer's end, then from its start.
        size_t at = taken % kTransmitSize;
        size_t first = n < kTransmitSize - at ? n : kTransmitSize - at;
        std::memcpy(out, transmit_ + at, first);
        std::memcpy(out + first, transmit_, n - first);
        transmitOut_.store(taken + static_cast<uint32_t>(n), std::memory_order_release);
        if (wasFull && n > 0 && (ier_ & IER_THRE)) thrInterrupt_ = true;
        PublishLocked();
    }
    // The sender's side of the handshake in PushTransmit: after this, the
    // sender sees the room made, or any look at the buffer from here on
    // sees the byte it put in meanwhile without telling. Only a take that
    // made room has anything to pair with, and a sender that takes its own
    // bytes (the door's thread, as it waits) is one thread on both sides:
    // program order does.
    if (n > 0 && !bySender) HeavyBarrier();
    return n;
}

size_t Uart::TransmitPending() {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<size_t>(TransmitCount());
}

void Uart::SetModemLines(Byte lines) {
    std::lock_guard<std::mutex> lock(mutex_);
    lineMsr_ = lines & MSR_LINES;
    if (!(mcr_ & MCR_LOOP)) UpdateMsrLocked(lineMsr_);
    PublishLocked();
}

void Uart::DropCarrier() {
    std::lock_guard<std::mutex> lock(mutex_);
    lineMsr_ = static_cast<Byte>(lineMsr_ & ~MSR_DCD);
    if (!(mcr_ & MCR_LOOP)) UpdateMsrLocked(lineMsr_);
    PublishLocked();
}

UartControl Uart::Control() {
    std::lock_guard<std::mutex> lock(mutex_);
    return {mcr_, lcr_, static_cast<Word>(dll_ | (dlm_ << 8)), dtrDrops_};
}

Uart::Snapshot Uart::State() {
    std::lock_guard<std::mutex> lock(mutex_);
    Snapshot s;
    s.ier = ier_;
    s.lcr = lcr_;
    s.mcr = mcr_;
    s.msr = static_cast<Byte>(shownMsr_ | msrDeltas_);
    s.fcr = fcr_;
    s.scr = scr_;
    s.divisor = static_cast<Word>(dll_ | (dlm_ << 8));
    s.fifoCount = fifoCount_;
    s.wireCount = wireCount_;
    s.transmitCount = TransmitCount();
    s.fifoEnabled = fcr_ & FCR_ENABLE;
    return s;
}
