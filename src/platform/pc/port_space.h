// The port space's paths that a sender runs for every byte, inline where the
// driver calls them: an access to a UART's registers, cli and sti, and the
// look for a pending request after them. The rest (the PIC, empty ports, the
// first access that opens a line, the port log's entries, a delivery, the
// wait of a polling sender) is out of line in pc.cpp, which also holds
// what is declared here. Part of pc.h, which includes it at its end.
#pragma once
#include <atomic>
#include <thread>

#include "platform/pc/barrier.h"
#include "platform/pc/types.h"
#include "platform/pc/uart.h"

namespace pcports {
// The COM port whose eight registers hold a port, by the port's block of
// eight (every UART's base is a multiple of 8); -1 for none.
struct ComBlocks {
    signed char com[pcport::ISA_PORTS / 8];
    constexpr ComBlocks() : com() {
        for (auto& c : com) c = -1;
        for (int i = 0; i < 4; ++i) com[pcport::COM_BASE[i] / 8] = static_cast<signed char>(i);
    }
};
inline constexpr ComBlocks kComBlocks;
static_assert(pcport::COM_BASE[0] % 8 == 0 && pcport::COM_BASE[1] % 8 == 0 &&
              pcport::COM_BASE[2] % 8 == 0 && pcport::COM_BASE[3] % 8 == 0);

inline int ComOfPort(Word port) {
    return port < pcport::ISA_PORTS ? kComBlocks.com[port / 8] : -1;
}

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
    inline void Cli();
    void Sti() { cli_.store(false, std::memory_order_release); }
    // No cli window is open between Enter and Leave; one deliverer at a time.
    void Enter();
    void Leave();

private:
    // Both sides claim the gate alike and differ only in their barrier.
    template <void (*Barrier)()>
    static void Raise(std::atomic<bool>& mine, const std::atomic<bool>& theirs) {
        for (;;) {
            mine.store(true, std::memory_order_relaxed);
            Barrier();
            if (!theirs.load(std::memory_order_acquire)) [[likely]]
                return;
            mine.store(false, std::memory_order_release);
            AwaitClear(theirs);
        }
    }
    // The other side holds its flag only for a few port accesses.
    static void AwaitClear(const std::atomic<bool>& flag) {
        for (int spins = 0; flag.load(std::memory_order_acquire);)
            if (++spins > 200) std::this_thread::yield();
    }
    void BecomeForeground();
    std::atomic<bool> cli_{false}, running_{false};
    // The last thread to take cli, by the address of its place (below).
    std::atomic<const void*> foreground_{nullptr};
};
extern CpuGate cpuGate;

// The calling thread's place: inside a handler, between cli and sti (as
// bits of one byte, which the hot paths test at once), and the status
// register it has read the same value from (port | value << 16), how often
// in a row (a write sets it back to 0; the count stops at kStreakBeforeWait).
constexpr Byte kInCli = 1, kInHandler = 2;
struct ThreadPlace {
    Byte state = 0;
    uint32_t pollKey = 0;
    uint32_t pollCount = 0;
};
extern thread_local constinit ThreadPlace place;

[[gnu::always_inline]] inline void CpuGate::Cli() {
    if (foreground_.load(std::memory_order_relaxed) != &place) [[unlikely]]
        BecomeForeground();
    Raise<LightBarrier>(cli_, running_);
}
// Polling a status register that does not change: after this many reads in
// a row, each waits briefly on the host.
constexpr int kStreakBeforeWait = 32;

extern Uart uarts[4];
extern std::atomic<int> uartIrq[4];
// A bit for each UART whose interrupt request stands.
extern std::atomic<Byte> anyRequest;
// The UART behind each block of eight ports while an access to it needs
// the UART alone: its line has been opened and the port log is off. Every
// other access takes the whole way, out of line. It spans all 64K ports, so
// that no access compares the port first (only the first page is ever
// written).
constexpr int kPortBlocks = 0x10000 / 8;
extern std::atomic<Uart*> fastUart[kPortBlocks];

Byte PortInSlow(Word port);
void PortOutSlow(Word port, Byte value);
extern std::atomic<bool> logOn;
void LogAccess(Word port, Byte value, bool write);
void Deliver();

[[gnu::always_inline]] inline Uart* FastUart(Word port) {
    return fastUart[port / 8].load(std::memory_order_acquire);
}
// What a read of LSR or MSR outside a handler and cli counts towards the wait.
[[gnu::always_inline]] inline void CountStatusRead(Word port, Byte v) {
    if (place.state) return;
    uint32_t key = port | static_cast<uint32_t>(v) << 16;
    if (place.pollKey != key) [[likely]] {
        place.pollKey = key;
        place.pollCount = 0;
        return;
    }
    uint32_t count = place.pollCount;
    if (count < kStreakBeforeWait) place.pollCount = count + 1;
    if (count + 1 >= kStreakBeforeWait) PcIdlePoll();
}
}  // namespace pcports

[[gnu::always_inline]] inline void PcDeliverInterrupts() {
    using namespace pcports;
    if (place.state) return;
    // Nothing requested (the common case, after every port write of a
    // sender): no lock. Whoever raises a request delivers it afterwards.
    if (anyRequest.load(std::memory_order_acquire) == 0) [[likely]]
        return;
    Deliver();
}

[[gnu::always_inline]] inline Byte PortIn(Word port) {
    using namespace pcports;
    Uart* u = FastUart(port);
    if (!u) [[unlikely]]
        return PortInSlow(port);
    Byte v;
    switch (port % 8) {  // every UART's base is a multiple of 8
    case uart::MCR:
        return u->ReadMcr();
    case uart::LSR:
        v = u->ReadLsr();
        break;
    case uart::MSR:
        v = u->ReadMsr();
        break;
    default:
        return u->ReadLocking(port % 8);
    }
    CountStatusRead(port, v);
    return v;
}

[[gnu::always_inline]] inline void PortOut(Word port, Byte value) {
    using namespace pcports;
    Uart* u = FastUart(port);
    if (!u) [[unlikely]] {
        PortOutSlow(port, value);
        return;
    }
    place.pollCount = 0;
    if (u->Write(port % 8, value)) PcDeliverInterrupts();
}

[[gnu::always_inline]] inline void DisableInterrupts() {
    using namespace pcports;
    if (place.state) return;
    cpuGate.Cli();
    place.state = kInCli;
    if (logOn.load(std::memory_order_relaxed)) [[unlikely]]
        LogAccess(LOG_CPU_PORT, 0, true);
}

[[gnu::always_inline]] inline void EnableInterrupts() {
    using namespace pcports;
    if (place.state != kInCli) return;
    if (logOn.load(std::memory_order_relaxed)) [[unlikely]]
        LogAccess(LOG_CPU_PORT, 1, true);
    place.state = 0;
    cpuGate.Sti();
    PcDeliverInterrupts();
}
