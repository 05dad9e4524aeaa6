#!/bin/sh
# Installs what is missing, builds the door and its tests, runs the serial
# tests under ThreadSanitizer and every fuzz target for a short bounded time
# under AddressSanitizer/UndefinedBehaviorSanitizer, then runs every test.
# Every build here treats a warning as an error.
set -e
cd "$(dirname "$0")/.."
sh tools/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQMG_TESTS=ON -DQMG_BENCH=ON -DQMG_WERROR=ON >/dev/null
cmake --build build -j"$(nproc)"
sh tools/tsan-check.sh
sh tools/fuzz-smoke.sh
ctest --test-dir build --output-on-failure -j"$(nproc)" --timeout 300
