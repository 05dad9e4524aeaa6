// The heavy side by the membarrier system call, registered once at start.
#include "platform/pc/barrier.h"

#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/pc/invariant.h"

namespace {
[[maybe_unused]] bool RegisterMembarrier() {
    long cmds = syscall(__NR_membarrier, MEMBARRIER_CMD_QUERY, 0, 0);
    if (cmds < 0 || !(cmds & MEMBARRIER_CMD_PRIVATE_EXPEDITED)) return false;
    return syscall(__NR_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) == 0;
}
}  // namespace

#ifdef QMG_THREAD_SANITIZER
std::atomic<int> barrierWord{0};
const bool barrierByMembarrier = false;
#else
const bool barrierByMembarrier = RegisterMembarrier();
#endif

void HeavyBarrier() {
    if (!barrierByMembarrier) {
        FullBarrier();
        return;
    }
    // The light side relies on it: without it, the handshake would not hold.
    Require(syscall(__NR_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0) == 0,
            "membarrier failed after it was registered");
}
