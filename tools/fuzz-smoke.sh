#!/bin/sh
# Builds every fuzz target with AddressSanitizer and UndefinedBehaviorSanitizer
# and runs each for a bounded time (FUZZ_SECONDS, default 15) from seeds made
# of the example files. Any crash or sanitizer report fails the run.
set -e
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-15}
build=build-fuzz
cmake -S . -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DQMG_FUZZ=ON \
  -DQMG_SANITIZE=address,undefined -DQMG_TESTS=OFF -DQMG_BENCH=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQMG_WERROR=ON >/dev/null
cmake --build "$build" -j"$(nproc)"
seeds=$(mktemp -d)
trap 'rm -rf "$seeds"' EXIT
for src in fuzz/*.cpp; do
  name=$(basename "$src" .cpp)
  corpus="$seeds/$name"
  mkdir -p "$corpus"
  case "$name" in
    fuzz_dropfiles) find examples/dropfiles -type f ! -name '*.md' -exec cp {} "$corpus/" \; 2>/dev/null || true ;;
    fuzz_textfile_ansi) cp examples/door.cfg examples/TRIBBS.SYS "$corpus/" ;;
  esac
  # Each example keeps its own name; copies of the same name overwrite, which is fine for seeds.
  echo "fuzz: $name for ${seconds}s"
  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 ASAN_OPTIONS=detect_leaks=0 \
    "$build/$name" -max_total_time="$seconds" -max_len=4096 -print_final_stats=1 \
    "$corpus" 2>"$seeds/$name.log" || { tail -50 "$seeds/$name.log"; exit 1; }
  grep -E 'stat::number_of_executed_units' "$seeds/$name.log" || true
done
