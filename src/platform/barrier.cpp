// The heavy side by the membarrier system call, registered once at start.
#include "platform/barrier.h"

#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/invariant.h"

namespace {
bool RegisterMembarrier() {
    long cmds = syscall(__NR_membarrier, MEMBARRIER_CMD_QUERY, 0, 0);
    if (cmds < 0 || !(cmds & MEMBARRIER_CMD_PRIVATE_EXPEDITED)) return false;
    return syscall(__NR_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) == 0;
}
}  // namespace

const bool barrierByMembarrier = RegisterMembarrier();

void HeavyBarrier() {
    if (!barrierByMembarrier) {
        std::atomic_thread_fence(std::memory_order_seq_cst);
        return;
    }
    // The light side relies on it: without it, the handshake would not hold.
    Require(syscall(__NR_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0) == 0,
            "membarrier failed after it was registered");
}
