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
# runs each for a fixed time (fuzz/support/fuzz_run.sh).
for f in fuzz/*/run-fuzz.sh; do
  [ -f "$f" ] || continue
  echo "==== fuzz: $f"
  bash "$f" || status=1
done

echo "==== benchmarks (short run)"
bash tools/run-benchmarks.sh --short || status=1

exit $status
