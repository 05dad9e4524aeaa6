// Port space, the 8259 pair, vectors, cli/sti and IRQ delivery.
// Order: the CPU gate (cli, or a handler's run), then the PIC's lock, then a
// UART's. A line never holds a UART's lock while it asks for delivery.
#include "platform/pc/pc.h"

#include <atomic>
#include <mutex>
#include <thread>

#include "platform/pc/barrier.h"
#include "platform/pc/invariant.h"
#include "platform/pc/machine.h"
#include "platform/pc/uart.h"

using namespace pcports;

namespace pcports {
Word UartRequests();
}

namespace {
struct Pic {
    Byte mask = 0;
    Byte isr = 0;
    bool readIsr = false;
    int icwStep = 0;  // 0: operating; 1-3: ICW2..ICW4 expected
    bool needIcw4 = false;
};

std::mutex deliverers;
std::mutex picMutex;
Pic master, slave;
std::atomic<int> strayCount{0};

std::atomic<InterruptHandler> vectors[256];

std::atomic<UartLine* (*)(int, Uart&)> lineOpener{nullptr};
std::mutex openMutex;

constexpr int64_t kIdlePollMicros = 1000;

constexpr int kLogSize = 16384;
std::mutex logMutex;
int logCount = 0;
PortAccess logEntries[kLogSize];

void EndOfInterrupt(Pic& p, Byte command) {
    if ((command & pic::OCW2_COMMAND_MASK) == pic::OCW2_SPECIFIC_EOI) {
        p.isr &= static_cast<Byte>(~(1u << (command & pic::OCW2_LEVEL_MASK)));
    } else if (p.isr) {
        p.isr &= static_cast<Byte>(p.isr - 1);  // clears the highest-priority bit
    }
}

void PicWriteCommand(Pic& p, Byte value) {
    std::lock_guard<std::mutex> lock(picMutex);
    if (value & pic::ICW1_INIT) {
        p.icwStep = 1;
        p.needIcw4 = value & pic::ICW1_NEED_ICW4;
        p.mask = 0;
        p.isr = 0;
        p.readIsr = false;
        return;
    }
    if ((value & pic::OCW_SELECT_MASK) == pic::OCW3_SELECT) {
        if (value & pic::OCW3_READ_REGISTER) p.readIsr = value & pic::OCW3_READ_ISR_BIT;
        return;
    }
    if (value & pic::OCW2_EOI) EndOfInterrupt(p, value);
}

void PicWriteData(Pic& p, Byte value) {
    std::lock_guard<std::mutex> lock(picMutex);
    if (p.icwStep > 0) {
        // ICW2 (vector base) and ICW3 (cascade wiring) are taken as the
        // PC has them; the vector bases stay 0x08 and 0x70.
        ++p.icwStep;
        if (p.icwStep > (p.needIcw4 ? 3 : 2)) p.icwStep = 0;
        return;
    }
    p.mask = value;
}

Byte PicRead(Pic& p, bool isSlave, bool command) {
    Word req = command ? UartRequests() : 0;
    std::lock_guard<std::mutex> lock(picMutex);
    if (!command) return p.mask;
    if (p.readIsr) return p.isr;
    Byte irr = static_cast<Byte>(isSlave ? req >> 8 : req & 0xFF);
    if (!isSlave && (req >> 8)) irr |= 1u << pic::CASCADE_IRQ;
    return irr;
}

// Picks the IRQ to deliver in fully nested priority (0, 1, 8-15, 3-7) and
// marks it in service. Returns its vector, or -1.
int Acknowledge(Word req, int& irq) {
    std::lock_guard<std::mutex> lock(picMutex);
    for (int m = 0; m < 8; ++m) {
        if (master.isr & (1u << m)) return -1;
        if (master.mask & (1u << m)) continue;
        if (m == pic::CASCADE_IRQ) {
            for (int s = 0; s < 8; ++s) {
                if (slave.isr & (1u << s)) break;
                if ((req & (1u << (8 + s))) && !(slave.mask & (1u << s))) {
                    slave.isr |= static_cast<Byte>(1u << s);
                    master.isr |= 1u << pic::CASCADE_IRQ;
                    irq = 8 + s;
                    return pic::SLAVE_VECTOR_BASE + s;
                }
            }
            continue;
        }
        if (req & (1u << m)) {
            master.isr |= static_cast<Byte>(1u << m);
            irq = m;
            return pic::MASTER_VECTOR_BASE + m;
        }
    }
    return -1;
}

void StrayInterrupt(int irq) {
    std::lock_guard<std::mutex> lock(picMutex);
    strayCount.fetch_add(1);
    if (irq >= 8) {
        slave.mask |= static_cast<Byte>(1u << (irq - 8));
        slave.isr &= static_cast<Byte>(~(1u << (irq - 8)));
        master.isr &= static_cast<Byte>(~(1u << pic::CASCADE_IRQ));
    } else {
        master.mask |= static_cast<Byte>(1u << irq);
        master.isr &= static_cast<Byte>(~(1u << irq));
    }
}

}  // namespace

namespace pcports {
CpuGate cpuGate;
thread_local constinit ThreadPlace place;
namespace {
UartBuffers uartBuffers[4];
}  // namespace
Uart uarts[4] = {Uart(uartBuffers[0]), Uart(uartBuffers[1]), Uart(uartBuffers[2]), Uart(uartBuffers[3])};
std::atomic<int> uartIrq[4] = {4, 3, 4, 3};
std::atomic<Byte> anyRequest{0};
std::atomic<Uart*> fastUart[kPortBlocks] = {};
std::atomic<bool> logOn{false};

namespace {
std::atomic<bool> lineTried[4] = {};

const bool wired = [] {
    for (int i = 0; i < 4; ++i) uarts[i].WireRequest(&anyRequest, static_cast<Byte>(1u << i));
    return true;
}();

// After a line was tried or the log turned on or off: which UARTs the fast
// paths may reach.
std::mutex fastMutex;
void RefreshFast() {
    std::lock_guard<std::mutex> lock(fastMutex);
    bool logging = logOn.load();
    for (int i = 0; i < 4; ++i)
        fastUart[pcport::COM_BASE[i] / 8].store(lineTried[i].load() && !logging ? &uarts[i] : nullptr,
                                               std::memory_order_release);
}

inline void Log(Word port, Byte value, bool write) {
    if (logOn.load(std::memory_order_relaxed)) [[unlikely]]
        LogAccess(port, value, write);
}
void OpenLine(int index) {
    UartLine* (*opener)(int, Uart&) = lineOpener.load();
    if (!opener) return;
    {
        std::lock_guard<std::mutex> lock(openMutex);
        if (lineTried[index]) return;
        lineTried[index] = true;
    }
    if (UartLine* line = opener(index + 1, uarts[index])) uarts[index].Attach(line);
    RefreshFast();
}
inline void EnsureLine(int index) {
    if (!lineTried[index].load(std::memory_order_acquire)) [[unlikely]]
        OpenLine(index);
}
}  // namespace

Word UartRequests() {
    Word req = 0;
    for (int i = 0; i < 4; ++i)
        if (uarts[i].InterruptRequest()) req |= static_cast<Word>(1u << uartIrq[i].load());
    return req;
}

void CpuGate::BecomeForeground() {
    std::lock_guard<std::mutex> lock(deliverers);
    foreground_.store(&place, std::memory_order_relaxed);
}
void CpuGate::Enter() {
    deliverers.lock();
    if (foreground_.load(std::memory_order_relaxed) == &place)
        Raise<LightBarrier>(running_, cli_);
    else
        Raise<HeavyBarrier>(running_, cli_);
}
void CpuGate::Leave() {
    running_.store(false, std::memory_order_release);
    deliverers.unlock();
}

void LogAccess(Word port, Byte value, bool write) {
    std::lock_guard<std::mutex> lock(logMutex);
    if (logOn && logCount < kLogSize)
        logEntries[logCount++] = {port, value, write, (place.state & kInHandler) != 0};
}

// Every access the fast paths leave: a UART whose line is not yet opened or
// while the port log is on, the PIC, and ports with nothing behind them.
Byte PortInSlow(Word port) {
    Byte v = pcport::UNMAPPED;
    int com = ComOfPort(port);
    if (com >= 0) {
        EnsureLine(com);
        v = uarts[com].Read(port - pcport::COM_BASE[com]);
    } else if (port == pic::MASTER_COMMAND || port == pic::MASTER_DATA) {
        v = PicRead(master, false, port == pic::MASTER_COMMAND);
    } else if (port == pic::SLAVE_COMMAND || port == pic::SLAVE_DATA) {
        v = PicRead(slave, true, port == pic::SLAVE_COMMAND);
    }
    Log(port, v, false);
    int offset = port % 8;
    if (com >= 0 && (offset == uart::LSR || offset == uart::MSR)) CountStatusRead(port, v);
    return v;
}

void PortOutSlow(Word port, Byte value) {
    Log(port, value, true);
    place.pollCount = 0;
    int com = ComOfPort(port);
    if (com >= 0) {
        EnsureLine(com);
        if (!uarts[com].Write(port - pcport::COM_BASE[com], value)) return;
    } else if (port == pic::MASTER_COMMAND) {
        PicWriteCommand(master, value);
    } else if (port == pic::MASTER_DATA) {
        PicWriteData(master, value);
    } else if (port == pic::SLAVE_COMMAND) {
        PicWriteCommand(slave, value);
    } else if (port == pic::SLAVE_DATA) {
        PicWriteData(slave, value);
    } else {
        return;
    }
    PcDeliverInterrupts();
}

void Deliver() {
    bool delivered = false;
    // A handler that ends its interrupt but leaves the request standing gets
    // it again at once (the request is a level), as often as it takes: the
    // driver's handler stops draining at each XON or XOFF, and nothing else
    // would deliver the bytes behind a burst of them.
    for (;;) {
        cpuGate.Enter();
        int irq = -1;
        int vector = Acknowledge(UartRequests(), irq);
        if (vector < 0) {
            cpuGate.Leave();
            break;
        }
        InterruptHandler handler = vectors[vector].load();
        if (!handler) {
            StrayInterrupt(irq);
            cpuGate.Leave();
            continue;
        }
        place.state |= kInHandler;
        handler();
        place.state = static_cast<Byte>(place.state & ~kInHandler);
        cpuGate.Leave();
        delivered = true;
    }
    if (delivered) MachineWake();
}
}  // namespace pcports

InterruptHandler GetIntVec(Byte vector) { return vectors[vector].load(); }
void SetIntVec(Byte vector, InterruptHandler handler) { vectors[vector].store(handler); }

void PcIdlePoll() {
    // Told to end (hang-up or termination signal): a wait on a UART must not
    // hold that up (a caller's XOFF pause has no time limit), so from now on
    // the door sees the caller's carrier gone.
    if (endSignalReceived)
        for (Uart& u : uarts) u.DropCarrier();
    // A wait on the line (the ANSI probe's answer, a held-off transmit) must
    // not leave the sysop's screen behind video memory for its whole length.
    MachineRefresh(true);
    // A driver that polls the UART waits on the line too.
    MachineDoorWaits();
    MachineDeviceWait(kIdlePollMicros);
}

void PcReset() {
    {
        std::lock_guard<std::mutex> lock(picMutex);
        master = Pic{};
        slave = Pic{};
        master.mask = pic::MASTER_MASK_AT_BOOT;
        slave.mask = pic::SLAVE_MASK_AT_BOOT;
    }
    strayCount = 0;
    // Only a vector that was set is written: the table of a door just
    // started stays untouched memory until the driver sets its own.
    for (auto& v : vectors)
        if (v.load(std::memory_order_relaxed)) v.store(nullptr);
    for (int i = 0; i < 4; ++i) {
        uarts[i].Attach(nullptr);
        uarts[i].Reset();
        uartIrq[i] = pcport::COM_STANDARD_IRQ[i];
    }
    {
        std::lock_guard<std::mutex> lock(openMutex);
        for (auto& t : lineTried) t = false;
    }
    RefreshFast();
    lineOpener = nullptr;
    PcLogStop();
}

namespace {
int ComIndex(int com) {
    Require(com >= 1 && com <= 4, "COM port outside 1-4");
    return com - 1;
}
}  // namespace

Uart& PcUart(int com) { return uarts[ComIndex(com)]; }
void PcSetUartIrq(int com, int irq) {
    Require(irq >= 0 && irq <= 15, "IRQ outside 0-15");
    uartIrq[ComIndex(com)] = irq;
}
int PcUartIrq(int com) { return uartIrq[ComIndex(com)]; }
void PcSetLineOpener(UartLine* (*opener)(int, Uart&)) { lineOpener = opener; }

void PcAttachLine(int com, UartLine* line) {
    {
        std::lock_guard<std::mutex> lock(openMutex);
        lineTried[ComIndex(com)] = true;
    }
    PcUart(com).Attach(line);
    RefreshFast();
}

PicState PcPicState(bool isSlave) {
    Word req = UartRequests();
    std::lock_guard<std::mutex> lock(picMutex);
    const Pic& p = isSlave ? slave : master;
    Byte irr = static_cast<Byte>(isSlave ? req >> 8 : req & 0xFF);
    return {p.mask, p.isr, irr};
}

int PcStrayInterrupts() { return strayCount.load(); }

void PcLogStart() {
    std::lock_guard<std::mutex> lock(logMutex);
    logCount = 0;
    logOn = true;
    RefreshFast();
}
void PcLogStop() {
    std::lock_guard<std::mutex> lock(logMutex);
    logOn = false;
    RefreshFast();
}
int PcLogCount() {
    std::lock_guard<std::mutex> lock(logMutex);
    return logCount;
}
PortAccess PcLogEntry(int i) {
    std::lock_guard<std::mutex> lock(logMutex);
    return logEntries[i];
}
