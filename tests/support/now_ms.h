// Test support: a monotonic clock in milliseconds, for deadlines and for
// measuring how long the door took.
#pragma once
#include <time.h>

#include <cstdint>

inline int64_t NowMs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}
