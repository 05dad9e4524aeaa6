// A 16550 UART: registers as offsets from its base port, a 16-byte receive
// FIFO with trigger levels and a character time-out, and a small transmit
// buffer. The far end of the line is a UartLine; the register model knows
// nothing of sockets or devices.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "platform/pc/barrier.h"
#include "platform/pc/types.h"

namespace uart {
// Register offsets.
constexpr int RBR = 0, THR = 0, DLL = 0, IER = 1, DLM = 1, IIR = 2, FCR = 2;
constexpr int LCR = 3, MCR = 4, LSR = 5, MSR = 6, SCR = 7;

constexpr Byte IER_RECEIVED_DATA = 0x01, IER_THRE = 0x02, IER_LINE_STATUS = 0x04,
               IER_MODEM_STATUS = 0x08;
constexpr Byte IER_BITS = IER_RECEIVED_DATA | IER_THRE | IER_LINE_STATUS | IER_MODEM_STATUS;

// Bits 0-2: no interrupt pending, then the source (bit 3, the FIFO time-out,
// is not part of it).
constexpr Byte IIR_ID_MASK = 0x07;
constexpr Byte IIR_NO_INTERRUPT = 0x01, IIR_MODEM_STATUS = 0x00, IIR_THRE = 0x02,
               IIR_RECEIVED_DATA = 0x04, IIR_LINE_STATUS = 0x06, IIR_CHAR_TIMEOUT = 0x0C,
               IIR_FIFOS_ENABLED = 0xC0;

constexpr Byte FCR_ENABLE = 0x01, FCR_CLEAR_RX = 0x02, FCR_CLEAR_TX = 0x04,
               FCR_TRIGGER_MASK = 0xC0;
// Receive trigger levels (bits 6-7): 1, 4, 8 or 14 bytes.
constexpr Byte FCR_TRIGGER_1 = 0x00, FCR_TRIGGER_4 = 0x40, FCR_TRIGGER_8 = 0x80,
               FCR_TRIGGER_14 = 0xC0;

constexpr Byte LCR_WORD_LENGTH = 0x03, LCR_TWO_STOP_BITS = 0x04, LCR_PARITY_ENABLE = 0x08,
               LCR_EVEN_PARITY = 0x10, LCR_STICK_PARITY = 0x20, LCR_BREAK = 0x40,
               LCR_DLAB = 0x80;

constexpr Byte MCR_DTR = 0x01, MCR_RTS = 0x02, MCR_OUT1 = 0x04, MCR_OUT2 = 0x08,
               MCR_LOOP = 0x10;
constexpr Byte MCR_BITS = MCR_DTR | MCR_RTS | MCR_OUT1 | MCR_OUT2 | MCR_LOOP;

constexpr Byte LSR_DATA_READY = 0x01, LSR_OVERRUN = 0x02, LSR_PARITY_ERROR = 0x04,
               LSR_FRAMING_ERROR = 0x08, LSR_BREAK = 0x10, LSR_THRE = 0x20, LSR_TEMT = 0x40;

constexpr Byte MSR_DCTS = 0x01, MSR_DDSR = 0x02, MSR_TERI = 0x04, MSR_DDCD = 0x08,
               MSR_CTS = 0x10, MSR_DSR = 0x20, MSR_RI = 0x40, MSR_DCD = 0x80;
constexpr Byte MSR_LINES = MSR_CTS | MSR_DSR | MSR_RI | MSR_DCD;
constexpr Byte MSR_DELTAS = MSR_DCTS | MSR_DDSR | MSR_TERI | MSR_DDCD;  // cleared by a read
constexpr Byte LSR_CLEARED_BY_READ = LSR_OVERRUN | LSR_PARITY_ERROR | LSR_FRAMING_ERROR | LSR_BREAK;

constexpr int kFifoSize = 16;
constexpr int kWireSize = 4096;      // bytes "on the wire" ahead of the FIFO
constexpr int kTransmitSize = 16384; // host-side transmit buffer
}  // namespace uart

// The far end of a UART. UartChanged is called, without the UART's lock
// held, whenever something the line acts on changed: transmit bytes waiting,
// receive room freed after the line was held back, DTR/RTS, speed or format.
// It must not block and must not call back into the UART synchronously
// unless it does so without expecting the caller's state to be stable.
struct UartLine {
    virtual ~UartLine() = default;
    virtual void UartChanged() = 0;
};

// What the line reads of the UART's programming.
struct UartControl {
    Byte mcr;
    Byte lcr;
    Word divisor;
    Word dtrDrops;  // falling edges of DTR so far: a hang-up the line may not have seen
};

// A UART's buffers, kept apart from its registers and counts: a door has
// four UARTs and uses one, so the four's state shares a page and of the
// buffers only the parts that have carried bytes are in memory.
struct UartBuffers {
    Byte wire[uart::kWireSize];
    alignas(64) Byte transmit[uart::kTransmitSize];
};

class Uart {
public:
    explicit Uart(UartBuffers& buffers);
    Uart(const Uart&) = delete;
    Uart& operator=(const Uart&) = delete;
    void Reset();  // power-on state; the line stays attached

    // Register access from the PC's port space. Reads of MCR, and of LSR and
    // MSR while they hold nothing that a read clears, and a write of MCR that
    // changes nothing, take no lock: they are what a sender polls per byte.
    [[gnu::always_inline]] Byte Read(int offset) {
        offset &= 7;
        if (offset == uart::MCR) return ReadMcr();
        if (offset == uart::LSR) return ReadLsr();
        if (offset == uart::MSR) return ReadMsr();
        return ReadLocking(offset);
    }
    // The same reads, one register each, for a caller that knows which one
    // it reads: what was last published under the lock is what a locked
    // read would give now, as long as the read clears nothing.
    [[gnu::always_inline]] Byte ReadMcr() { return mcrShown_.load(std::memory_order_acquire); }
    [[gnu::always_inline]] Byte ReadLsr() {
        Byte v = lsrShown_.load(std::memory_order_acquire);
        if (v & uart::LSR_CLEARED_BY_READ) [[unlikely]]
            return ReadLocking(uart::LSR);
        // The transmit buffer moves without the lock.
        int transmitCount = TransmitCount();
        v = static_cast<Byte>(v & ~(uart::LSR_THRE | uart::LSR_TEMT));
        if (transmitCount < uart::kTransmitSize) v |= uart::LSR_THRE;
        if (transmitCount == 0) v |= uart::LSR_TEMT;
        return v;
    }
    [[gnu::always_inline]] Byte ReadMsr() {
        Byte v = msrShown_.load(std::memory_order_acquire);
        if (v & uart::MSR_DELTAS) [[unlikely]]
            return ReadLocking(uart::MSR);
        return v;
    }
    Byte ReadLocking(int offset);
    // Returns false when the write cannot have changed the interrupt request.
    [[gnu::always_inline]] bool Write(int offset, Byte value) {
        offset &= 7;
        if (offset == uart::MCR) return WriteMcr(value);
        if (offset == uart::THR) return WriteThr(value);
        WriteLocking(offset, value);
        return true;
    }
    // Raising DTR, RTS and OUT2 again before every byte changes nothing.
    [[gnu::always_inline]] bool WriteMcr(Byte value) {
        if ((value & uart::MCR_BITS) == mcrShown_.load(std::memory_order_acquire)) return false;
        WriteLocking(uart::MCR, value);
        return true;
    }
    // A byte for the line, with no THRE interrupt to raise, no divisor latch
    // and no loopback: the buffer alone.
    [[gnu::always_inline]] bool WriteThr(Byte value) {
        if (UartLine* line = thrLine_.load(std::memory_order_acquire)) [[likely]] {
            if (PushTransmit(value)) line->UartChanged();
            return false;
        }
        WriteLocking(uart::THR, value);
        return true;
    }
    // The interrupt request as the 8259 sees it (OUT2 gates it on a PC), as
    // last published.
    bool InterruptRequest() const { return requestShown_.load(std::memory_order_acquire); }
    // A word of the machine's in which this UART's bit stands while its
    // request does, so that a look for any request reads one word.
    void WireRequest(std::atomic<Byte>* any, Byte bit);

    // Line side.
    void Attach(UartLine* line);
    UartLine* Line();
    // Bytes from the host line; returns how many were taken (the rest must be
    // offered again once the UART reports room). moreComing false means the
    // line has nothing further for now, which starts the character time-out.
    size_t Receive(const Byte* data, size_t n, bool moreComing);
    // bySender: the thread that writes THR takes its own bytes.
    size_t TakeTransmit(Byte* out, size_t max, bool bySender = false);
    size_t TransmitPending();
    // The driver has armed the receive interrupt and then set up the FIFO,
    // clearing the receiver: the end of its opening of the port.
    bool ReceiverSetUp() const { return receiverSetUp_.load(std::memory_order_acquire); }
    // CTS, DSR, RI and DCD as the far end shows them; deltas are derived.
    void SetModemLines(Byte lines);
    // DCD off until the line sets its modem lines again.
    void DropCarrier();
    UartControl Control();

    // Test view of the state behind the registers.
    struct Snapshot {
        Byte ier, lcr, mcr, msr, fcr, scr;
        Word divisor;
        int fifoCount, wireCount, transmitCount;
        bool fifoEnabled;
    };
    Snapshot State();

private:
    // Publishes what the lock-free paths read; called before every unlock
    // that follows a change.
    void PublishLocked();
    Byte LsrLocked() const;
    Byte ReadLocked(int offset, bool& notify);
    void WriteLocked(int offset, Byte value, bool& notify);
    Byte IdentifyLocked();
    void RefillFifoLocked();
    void PushReceivedLocked(Byte b);
    Byte CurrentMsrLinesLocked();
    void UpdateMsrLocked(Byte lines);
    int TriggerLevelLocked() const;

    std::mutex mutex_;
    UartLine* line_ = nullptr;

    Byte ier_ = 0, lcr_ = 0, mcr_ = 0, lsrErrors_ = 0, msrDeltas_ = 0, scr_ = 0;
    Byte fcr_ = 0;
    std::atomic<bool> receiverSetUp_{false};
    Byte dll_ = 0, dlm_ = 0;
    Byte lineMsr_ = 0;   // CTS/DSR/RI/DCD from the far end
    Byte shownMsr_ = 0;  // the lines as last shown in MSR (loopback aware)
    Byte lastRbr_ = 0;
    bool thrInterrupt_ = false;
    bool lineIdle_ = true;
    bool receiveHeld_ = false;  // the line was told "no room"
    Word dtrDrops_ = 0;

    void WriteLocking(int offset, Byte value);
    // Foreground only: puts a byte into the transmit buffer; true when the
    // line is to be told.
    [[gnu::always_inline]] bool PushTransmit(Byte value) {
        uint32_t in = transmitIn_.load(std::memory_order_relaxed);
        // Acquire: the line has copied out the slots it freed before they
        // are written again.
        if (in - transmitOut_.load(std::memory_order_acquire) == uart::kTransmitSize)
            return false;  // overwritten on real hardware: lost
        transmit_[in % uart::kTransmitSize] = value;
        transmitIn_.store(in + 1, std::memory_order_release);
        // Told when output starts waiting, and again at half full, so that a
        // line that holds small amounts back to send them together still
        // keeps a fast sender from filling up and waiting. A line that took
        // the rest just now must see this byte, or this test must see the
        // buffer empty: the store above and the load below pair with the
        // taker's store and load around its heavy barrier (TakeTransmit), so
        // at least one of the two sees the other's store, and the byte pays
        // no full barrier of its own.
        LightBarrier();
        uint32_t count = in + 1 - transmitOut_.load(std::memory_order_acquire);
        return count == 1 || count == uart::kTransmitSize / 2;
    }
    int TransmitCount() const {
        return static_cast<int>(transmitIn_.load(std::memory_order_acquire) -
                                transmitOut_.load(std::memory_order_acquire));
    }

    std::atomic<bool> requestShown_{false};
    std::atomic<Byte>* requestAny_ = nullptr;
    Byte requestBit_ = 0;
    std::atomic<Byte> mcrShown_{0}, lsrShown_{0}, msrShown_{0};
    // The line while a THR write needs nothing but the transmit buffer;
    // nullptr while it must take the lock.
    std::atomic<UartLine*> thrLine_{nullptr};

    int fifoHead_ = 0, fifoCount_ = 0;
    int wireHead_ = 0, wireCount_ = 0;
    // Single producer (THR writes, the foreground) / single consumer
    // (TakeTransmit, the line): free-running counts of bytes put in and taken,
    // each on a cache line of its own, so that the line's takes do not pull
    // the sender's count away from it at every byte.
    alignas(64) std::atomic<uint32_t> transmitIn_{0};
    Byte* const transmit_;  // on the sender's line, beside its count
    alignas(64) std::atomic<uint32_t> transmitOut_{0};
    Byte fifo_[uart::kFifoSize];
    Byte* const wire_;
};
