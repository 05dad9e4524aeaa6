// An asymmetric pair of memory barriers for a flag handshake whose one side
// runs for every byte and whose other side runs seldom: the frequent side
// takes LightBarrier (no instruction at all where the host has membarrier),
// the seldom side HeavyBarrier, which makes every thread of the process pass
// a full barrier. After each side stores its own flag and passes its
// barrier, at least one of them sees the other's store. Without membarrier
// both are full fences.
#pragma once
#include <atomic>

#if defined(__SANITIZE_THREAD__)
#define QMG_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QMG_THREAD_SANITIZER 1
#endif
#endif

extern const bool barrierByMembarrier;

#ifdef QMG_THREAD_SANITIZER
// ThreadSanitizer knows neither fences nor membarrier: both sides pass a
// locked instruction on one shared word instead (a full barrier on x86).
extern std::atomic<int> barrierWord;
inline void FullBarrier() { barrierWord.fetch_add(0, std::memory_order_seq_cst); }
#else
inline void FullBarrier() { std::atomic_thread_fence(std::memory_order_seq_cst); }
#endif

inline void LightBarrier() {
    if (barrierByMembarrier)
        std::atomic_signal_fence(std::memory_order_seq_cst);
    else
        FullBarrier();
}

void HeavyBarrier();
