// An asymmetric pair of memory barriers for a flag handshake whose one side
// runs for every byte and whose other side runs seldom: the frequent side
// takes LightBarrier (no instruction at all where the host has membarrier),
// the seldom side HeavyBarrier, which makes every thread of the process pass
// a full barrier. After each side stores its own flag and passes its
// barrier, at least one of them sees the other's store. Without membarrier
// both are full fences.
#pragma once
#include <atomic>

extern const bool barrierByMembarrier;

inline void LightBarrier() {
    if (barrierByMembarrier)
        std::atomic_signal_fence(std::memory_order_seq_cst);
    else
        std::atomic_thread_fence(std::memory_order_seq_cst);
}

void HeavyBarrier();
