#!/bin/sh
# A long fuzz campaign: every fuzz target (or those named as arguments) with
# AddressSanitizer and UndefinedBehaviorSanitizer, on FUZZ_CORES parallel
# workers sharing one corpus, until the workers together have run FUZZ_RUNS
# inputs or FUZZ_SECONDS have passed. Prints per target the executions, the
# seconds and the cores; any crash or sanitizer report fails the campaign.
#
#   sh tools/fuzz-campaign.sh                      # 10 million runs, 8 cores, 15 minutes at most
#   FUZZ_RUNS=1000000 sh tools/fuzz-campaign.sh fuzz_uart
set -e
cd "$(dirname "$0")/.."
runs=${FUZZ_RUNS:-10000000}
cores=${FUZZ_CORES:-8}
seconds=${FUZZ_SECONDS:-900}
build=build-fuzz
cmake -S . -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DQMG_FUZZ=ON \
  -DQMG_SANITIZE=address,undefined -DQMG_TESTS=OFF -DQMG_BENCH=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$cores"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
targets=${*:-$(for src in fuzz/*.cpp; do basename "$src" .cpp; done)}
per=$(( (runs + cores - 1) / cores ))
status=0
printf '%-20s %12s %8s %6s %s\n' target executions seconds cores result
for name in $targets; do
  corpus="$work/$name"
  mkdir -p "$corpus"
  case "$name" in
    fuzz_dropfiles) find examples/dropfiles -type f ! -name '*.md' -exec cp {} "$corpus/" \; 2>/dev/null || true ;;
    fuzz_textfile_ansi) cp examples/door.cfg examples/TRIBBS.SYS "$corpus/" ;;
  esac
  start=$(date +%s)
  i=0
  while [ "$i" -lt "$cores" ]; do
    ( UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 ASAN_OPTIONS=detect_leaks=0 \
        "$build/$name" -runs="$per" -max_total_time="$seconds" -max_len=4096 -print_final_stats=1 \
        -seed=$((i + 1)) "$corpus" >"$work/$name.$i.log" 2>&1; echo $? >"$work/$name.$i.rc" ) &
    i=$((i + 1))
  done
  wait
  end=$(date +%s)
  total=0
  result=clean
  i=0
  while [ "$i" -lt "$cores" ]; do
    n=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$name.$i.log" | tail -1)
    total=$((total + ${n:-0}))
    if [ "$(cat "$work/$name.$i.rc")" != 0 ]; then
      result="FAILED (worker $i)"
      status=1
      tail -40 "$work/$name.$i.log"
    fi
    i=$((i + 1))
  done
  printf '%-20s %12s %8s %6s %s\n' "$name" "$total" $((end - start)) "$cores" "$result"
done
exit $status
