// Test support: a clock the test holds for the real door. A small library
// preloaded into the door (LD_PRELOAD, tests/support/preload/) answers its
// wall and monotonic clock readings from a page the test writes, so time
// passes for the door only when the test says, and the system clock can be
// set back or on under it without the monotonic clock moving, as on a real
// machine. The page also counts how often the door's own thread read its
// monotonic clock, which a waiting door does at every turn of its wait.
// Times in nanoseconds (wall: since the epoch).
#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct HeldClockPage {
    std::atomic<int64_t> wallNanos;
    std::atomic<int64_t> monotonicNanos;
    std::atomic<int64_t> mainThreadReads;
};

class HeldClock {
public:
    // The door's wall clock starts at wallNanos; its monotonic clock at the
    // machine's own reading now.
    explicit HeldClock(int64_t wallNanos);
    ~HeldClock();
    HeldClock(const HeldClock&) = delete;
    HeldClock& operator=(const HeldClock&) = delete;

    // What the door's environment needs to run on this clock.
    std::vector<std::pair<std::string, std::string>> Env() const;
    // Time passes: both clocks move on.
    void Advance(int64_t nanos);
    // The system clock is set: the wall clock alone moves.
    void StepWall(int64_t nanos);
    int64_t MainThreadReads() const;

private:
    std::string path_;
    HeldClockPage* page_ = nullptr;
};
