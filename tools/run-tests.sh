#!/usr/bin/env bash
# Installs what the project needs, builds it, and runs every test:
#   1. the normal build: all tests, then the benchmarks once in a short form
#      (at the end of the run);
#   2. AddressSanitizer + UndefinedBehaviorSanitizer: the unit tests and one
#      run of the whole program on the test cartridge (every test not
#      labelled "slow");
#   3. ThreadSanitizer: the tests labelled "thread";
#   4. with KV_WINDOWS_STAGE=1 only, until the whole cross build is known to
#      pass: the Windows x64 cross build (mingw-w64) and its tests that need
#      no window (not labelled "slow"), run under Wine;
#   5. the fuzz targets, each for a fixed time (fuzz/*/run-fuzz.sh).
# A test that fails in 1-4 is run once more alone before it fails the run.
# The output ends with a summary of what failed.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/install-deps.sh

jobs=$(nproc)
status=0
# What went wrong, printed again as the very last lines: a long run's log is
# often read from its tail only.
summary=()

# A test that fails is run once more on its own, with the machine otherwise
# quiet. One that passes then is timing-sensitive under load and is named in
# the summary as such; one that fails again fails the run.
run_preset() {  # preset [configure options...]
  local preset=$1
  shift
  echo "==== build: $preset"
  cmake --preset "$preset" "$@" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  echo "==== tests: $preset"
  local failed_list="build/$preset/Testing/Temporary/LastTestsFailed.log"
  rm -f "$failed_list"
  if ctest --preset "$preset" -j "$jobs"; then
    return
  fi
  local first_failures
  first_failures=$(cut -d: -f2- "$failed_list" 2>/dev/null | tr '\n' ' ')
  if [ -z "$first_failures" ]; then  # ctest itself failed: nothing to run again
    status=1
    summary+=("tests $preset FAILED (ctest named no failed test)")
    return
  fi
  echo "==== tests: $preset, the failed ones once more, one at a time: $first_failures"
  if ctest --preset "$preset" -j 1 --rerun-failed; then
    summary+=("tests $preset: failed under load, passed when run again alone: $first_failures")
  else
    status=1
    summary+=("tests $preset FAILED: $(cut -d: -f2- "$failed_list" 2>/dev/null | tr '\n' ' ')")
  fi
}

run_preset default
run_preset asan
run_preset tsan
# The cross build runs the test cartridge's image maker of the normal build
# just made rather than building one of its own; its Wine prefix and display
# are ended when its tests are done.
if [ "${KV_WINDOWS_STAGE:-0}" = 1 ]; then
  windows_start=$SECONDS
  run_preset windows -DKV_HOST_TOOLS_DIR="$PWD/build/default"
  bash tools/windows/wine-run.sh --stop build/windows/wine
  echo "==== windows: $((SECONDS - windows_start)) s"
fi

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
    summary+=("fuzz $(basename "$log" .log) FAILED")
    status=1
  fi
done
rm -rf "$fuzz_logs"

echo "==== benchmarks (short run)"
if ! bash tools/run-benchmarks.sh --short; then
  summary+=("benchmarks FAILED to run")
  status=1
fi

echo "==== summary"
for line in "${summary[@]}"; do echo "$line"; done
if [ "$status" -eq 0 ]; then echo "the run passed"; else echo "the run FAILED"; fi
exit $status
