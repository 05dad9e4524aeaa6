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

namespace {
struct Pic {
    Byte mask = 0;
    Byte isr = 0;
    bool readIsr = false;
    int icwStep = 0;  // 0: operating; 1-3: ICW2..ICW4 expected
    bool needIcw4 = false;
};

// cli and a handler's run exclude each other. The foreground takes cli for
// every byte it sends, so its side uses the light barrier: it raises its
// flag, then looks at the deliverer's. A deliverer raises its own flag,
// passes the heavy barrier, then looks at the foreground's. The foreground
// delivering itself (the door's thread took the caller's bytes) is one
// thread on both sides, ordered by program order: the light barrier does.
// Which thread the foreground is changes only under the deliverers' lock,
// so a deliverer's choice of barrier holds for its whole run.
class CpuGate {
public:
    void Cli() {
        if (foreground_.load(std::memory_order_relaxed) != &tlSelf_) [[unlikely]] {
            std::lock_guard<std::mutex> lock(deliverers_);
            foreground_.store(&tlSelf_, std::memory_order_relaxed);
        }
        Raise<LightBarrier>(cli_, running_);
    }
    void Sti() { cli_.store(false, std::memory_order_release); }
    // No cli window is open between Enter and Leave; one deliverer at a time.
    void Enter() {
        deliverers_.lock();
        if (foreground_.load(std::memory_order_relaxed) == &tlSelf_)
            Raise<LightBarrier>(running_, cli_);
        else
            Raise<HeavyBarrier>(running_, cli_);
    }
    void Leave() {
        running_.store(false, std::memory_order_release);
        deliverers_.unlock();
    }

private:
    // Both sides claim the gate alike and differ only in their barrier.
    template <void (*Barrier)()>
    static void Raise(std::atomic<bool>& mine, const std::atomic<bool>& theirs) {
        for (;;) {
            mine.store(true, std::memory_order_relaxed);
            Barrier();
            if (!theirs.load(std::memory_order_acquire)) return;
            mine.store(false, std::memory_order_release);
            AwaitClear(theirs);
        }
    }
    // The other side holds its flag only for a few port accesses.
    static void AwaitClear(const std::atomic<bool>& flag) {
        for (int spins = 0; flag.load(std::memory_order_acquire);)
            if (++spins > 200) std::this_thread::yield();
    }
    std::atomic<bool> cli_{false}, running_{false};
    std::mutex deliverers_;
    std::atomic<const void*> foreground_{nullptr};  // the last thread to take cli
    static thread_local char tlSelf_;
};
thread_local char CpuGate::tlSelf_ = 0;

CpuGate cpuGate;
thread_local bool tlCli = false;
thread_local bool tlInHandler = false;

std::mutex picMutex;
Pic master, slave;
std::atomic<int> strayCount{0};

std::atomic<InterruptHandler> vectors[256];

Uart uarts[4];
std::atomic<int> uartIrq[4] = {4, 3, 4, 3};
std::atomic<UartLine* (*)(int, Uart&)> lineOpener{nullptr};
std::mutex openMutex;
std::atomic<bool> lineTried[4] = {};

// Polling a status register that does not change.
thread_local Word streakPort = 0;
thread_local Byte streakValue = 0;
thread_local int streak = 0;
constexpr int kStreakBeforeWait = 32;
constexpr int64_t kIdlePollMicros = 1000;

constexpr int kLogSize = 16384;
std::mutex logMutex;
std::atomic<bool> logOn{false};
int logCount = 0;
PortAccess logEntries[kLogSize];

void LogAccess(Word port, Byte value, bool write) {
    std::lock_guard<std::mutex> lock(logMutex);
    if (logOn && logCount < kLogSize) logEntries[logCount++] = {port, value, write, tlInHandler};
}
inline void Log(Word port, Byte value, bool write) {
    if (logOn.load(std::memory_order_relaxed)) [[unlikely]]
        LogAccess(port, value, write);
}

// The COM port whose eight registers hold a port, by the port's block of
// eight (every UART's base is a multiple of 8); -1 for none.
struct ComBlocks {
    signed char com[pcport::ISA_PORTS / 8];
    constexpr ComBlocks() : com() {
        for (auto& c : com) c = -1;
        for (int i = 0; i < 4; ++i) com[pcport::COM_BASE[i] / 8] = static_cast<signed char>(i);
    }
};
constexpr ComBlocks kComBlocks;
static_assert(pcport::COM_BASE[0] % 8 == 0 && pcport::COM_BASE[1] % 8 == 0 &&
              pcport::COM_BASE[2] % 8 == 0 && pcport::COM_BASE[3] % 8 == 0);

inline int ComOfPort(Word port) {
    return port < pcport::ISA_PORTS ? kComBlocks.com[port / 8] : -1;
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
}
inline void EnsureLine(int index) {
    if (!lineTried[index].load(std::memory_order_acquire)) [[unlikely]]
        OpenLine(index);
}

Word UartRequests() {
    Word req = 0;
    for (int i = 0; i < 4; ++i)
        if (uarts[i].InterruptRequest()) req |= static_cast<Word>(1u << uartIrq[i].load());
    return req;
}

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

bool IsStatusPort(Word port, int com) {
    if (com < 0) return false;
    int offset = port - pcport::COM_BASE[com];
    return offset == uart::LSR || offset == uart::MSR;
}
}  // namespace

Byte PortIn(Word port) {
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
    if (IsStatusPort(port, com) && !tlInHandler && !tlCli) {
        if (port == streakPort && v == streakValue) {
            if (++streak >= kStreakBeforeWait) PcIdlePoll();
        } else {
            streakPort = port;
            streakValue = v;
            streak = 0;
        }
    }
    return v;
}

void PortOut(Word port, Byte value) {
    Log(port, value, true);
    streak = 0;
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

void DisableInterrupts() {
    if (tlInHandler || tlCli) return;
    cpuGate.Cli();
    tlCli = true;
    Log(LOG_CPU_PORT, 0, true);
}

void EnableInterrupts() {
    if (tlInHandler || !tlCli) return;
    Log(LOG_CPU_PORT, 1, true);
    tlCli = false;
    cpuGate.Sti();
    PcDeliverInterrupts();
}

InterruptHandler GetIntVec(Byte vector) { return vectors[vector].load(); }
void SetIntVec(Byte vector, InterruptHandler handler) { vectors[vector].store(handler); }

void PcDeliverInterrupts() {
    if (tlInHandler || tlCli) return;
    // Nothing requested (the common case, after every port write of a
    // sender): no lock. Whoever raises a request delivers it afterwards.
    if (UartRequests() == 0) return;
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
        tlInHandler = true;
        handler();
        tlInHandler = false;
        cpuGate.Leave();
        delivered = true;
    }
    if (delivered) MachineWake();
}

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
    for (auto& v : vectors) v.store(nullptr);
    for (int i = 0; i < 4; ++i) {
        uarts[i].Attach(nullptr);
        uarts[i].Reset();
        uartIrq[i] = pcport::COM_STANDARD_IRQ[i];
    }
    {
        std::lock_guard<std::mutex> lock(openMutex);
        for (auto& t : lineTried) t = false;
    }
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
}
void PcLogStop() {
    std::lock_guard<std::mutex> lock(logMutex);
    logOn = false;
}
int PcLogCount() {
    std::lock_guard<std::mutex> lock(logMutex);
    return logCount;
}
PortAccess PcLogEntry(int i) {
    std::lock_guard<std::mutex> lock(logMutex);
    return logEntries[i];
}
