#!/bin/sh
# Installs what building and running need and the machine lacks, builds the
# door and runs it on the bundled example in a local logon.
set -e
cd "$(dirname "$0")/.."
sh tools/install-deps.sh --run
if [ -f build/CMakeCache.txt ]; then
  # An existing build keeps the options it was made with (tests and all).
  cmake -S . -B build >/dev/null
else
  cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQMG_TESTS=OFF -DQMG_BENCH=OFF >/dev/null
fi
cmake --build build -j"$(nproc)" --target quillmarrowgate
cd examples && exec ../build/quillmarrowgate door.cfg /L
