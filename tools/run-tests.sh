#!/usr/bin/env bash
# Installs what the project needs, builds it, and runs every test:
#   1. the normal build: all tests, then the benchmarks once in a short form;
#   2. AddressSanitizer + UndefinedBehaviorSanitizer: the unit tests and one
#      run of the whole program on the test cartridge (every test not
#      labelled "slow");
#   3. ThreadSanitizer: the tests labelled "thread";
#   4. the fuzz targets, each for a fixed time (fuzz/*/run-fuzz.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/install-deps.sh

jobs=$(nproc)
status=0

run_preset() {
  local preset=$1
  echo "==== build: $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  echo "==== tests: $preset"
  ctest --preset "$preset" -j "$jobs" || status=1
}

run_preset default
run_preset asan
run_preset tsan

# Fuzz targets: each fuzz/<area>/run-fuzz.sh builds its targets with clang and
# runs each for a fixed time (fuzz/support/fuzz_run.sh). A fuzzer keeps one
# core busy, so the areas run side by side, one for every two cores; each
# area's output is printed whole when all are done.
fuzz_parallel=$(( jobs / 2 ))
[ "$fuzz_parallel" -ge 1 ] || fuzz_parallel=1
fuzz_logs=$(mktemp -d)
run_fuzz_area() {  # script, log
  if FUZZ_JOBS=2 bash "$1" > "$2" 2>&1; then echo ok > "$2.status"; else echo failed > "$2.status"; fi
}
running=0
for f in fuzz/*/run-fuzz.sh; do
  [ -f "$f" ] || continue
  run_fuzz_area "$f" "$fuzz_logs/$(basename "$(dirname "$f")").log" &
  running=$((running + 1))
  if [ "$running" -ge "$fuzz_parallel" ]; then
    wait -n || true
    running=$((running - 1))
  fi
done
wait
for log in "$fuzz_logs"/*.log; do
  echo "==== fuzz: $(basename "$log" .log)"
  cat "$log"
  if [ "$(cat "$log.status" 2>/dev/null)" != ok ]; then
    echo "==== fuzz: $(basename "$log" .log) FAILED"
    status=1
  fi
done
rm -rf "$fuzz_logs"

echo "==== benchmarks (short run)"
bash tools/run-benchmarks.sh --short || status=1

exit $status
