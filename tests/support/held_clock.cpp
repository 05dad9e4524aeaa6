#include "support/held_clock.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>

HeldClock::HeldClock(int64_t wallNanos) {
    char name[] = "/tmp/qmg-clock-XXXXXX";
    int fd = mkstemp(name);
    if (fd < 0 || ftruncate(fd, sizeof(HeldClockPage)) != 0) std::abort();
    path_ = name;
    void* p = mmap(nullptr, sizeof(HeldClockPage), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (p == MAP_FAILED) std::abort();
    page_ = static_cast<HeldClockPage*>(p);
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    page_->wallNanos = wallNanos;
    // Near the machine's own, so that a deadline the door hands the kernel
    // (a condition variable's) is neither long past nor far ahead.
    page_->monotonicNanos = int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
    page_->mainThreadReads = 0;
}

HeldClock::~HeldClock() {
    munmap(page_, sizeof(HeldClockPage));
    unlink(path_.c_str());
}

std::vector<std::pair<std::string, std::string>> HeldClock::Env() const {
    // A door built with AddressSanitizer wants its runtime first; preloading
    // this library before it is fine.
    const char* asan = std::getenv("ASAN_OPTIONS");
    return {{"LD_PRELOAD", QMG_HELD_CLOCK_LIBRARY},
            {"QMG_HELD_CLOCK", path_},
            {"ASAN_OPTIONS", std::string(asan ? asan : "") + (asan && *asan ? ":" : "") +
                                 "verify_asan_link_order=0"}};
}

void HeldClock::Advance(int64_t nanos) {
    page_->wallNanos += nanos;
    page_->monotonicNanos += nanos;
}

void HeldClock::StepWall(int64_t nanos) { page_->wallNanos += nanos; }

int64_t HeldClock::MainThreadReads() const { return page_->mainThreadReads; }
