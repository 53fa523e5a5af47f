#!/usr/bin/env bash
# Installs what the project needs, builds it, and runs every test:
#   1. the normal build: all tests, then the benchmarks once in a short form
#      (at the end of the run);
#   2. AddressSanitizer + UndefinedBehaviorSanitizer: the unit tests and one
#      run of the whole program on the test cartridge (every test not
#      labelled "slow");
#   3. ThreadSanitizer: the tests labelled "thread" (the build makes only the
#      executables they run, the target kv_thread_tests);
#   4. the Windows x64 cross build (mingw-w64) and its tests, run under Wine
#      (those labelled "window" on the Wine prefix's own Xvfb display);
#   5. the fuzz targets, all built at once, then each run for a fixed time
#      (fuzz/*/run-fuzz.sh), one fuzzer per core.
# The stages run in that order. The builds after the normal one, and the
# Windows libraries before them, are made beside the test stages by
# tools/test-builds.sh at the lowest CPU priority: the tests keep the cores
# they need, and the builds take the rest, so that each stage's build is
# mostly done when its tests are due. The benchmarks run when every build is
# done.
# A test that fails in 1-4 is run once more alone, with the builds beside it
# paused, before it fails the run.
# Each stage ends with a line "==== <stage> took N s" (a build made beside
# the tests: "==== build: <name> took N s beside the tests, then waited for
# M s"); the output ends with a summary of what failed.
set -euo pipefail
cd "$(dirname "$0")/.."

# The time of each stage, so a log shows where a slow run went.
run_started=$(date +%s)
stage_started=$run_started
stage_took() {  # stage
  local now
  now=$(date +%s)
  echo "==== $1 took $((now - stage_started)) s"
  stage_started=$now
}

bash tools/install-deps.sh --packages
stage_took install-deps

jobs=$(nproc)
status=0
# What went wrong, printed again as the very last lines: a long run's log is
# often read from its tail only.
summary=()

# The builds beside the tests, in a session of their own so that they can
# be paused and ended as one group; they end with this script whatever way
# it ends.
builds=$(mktemp -d)
setsid nice -n 19 bash tools/test-builds.sh "$builds" "$jobs" </dev/null >"$builds/test-builds.log" 2>&1 &
builds_pid=$!
end_builds() {
  kill -CONT -- -"$builds_pid" 2>/dev/null || true
  kill -TERM -- -"$builds_pid" 2>/dev/null || true
  rm -rf "$builds"
}
trap end_builds EXIT

# Waits for a build made beside the tests and prints its output; fails when
# the build did.
wait_for_build() {  # name
  local name=$1 waited=$(date +%s)
  while [ ! -f "$builds/$name.status" ]; do
    if ! kill -0 "$builds_pid" 2>/dev/null; then
      echo "==== build: $name: the builds beside the tests ended before it was made"
      cat "$builds/test-builds.log"
      return 1
    fi
    sleep 1
  done
  echo "==== build: $name"
  cat "$builds/$name.log"
  echo "==== build: $name took $(tail -n1 "$builds/$name.log" | sed -n 's/^(.*: \([0-9]*\) s)$/\1/p') s" \
    "beside the tests, then waited for $(( $(date +%s) - waited )) s"
  stage_started=$(date +%s)
  [ "$(cat "$builds/$name.status")" = 0 ]
}

# A test that fails is run once more on its own, with the builds beside it
# paused. One that passes then is timing-sensitive under load and is named in
# the summary as such; one that fails again fails the run.
run_tests() {  # preset
  local preset=$1
  echo "==== tests: $preset"
  local failed_list="build/$preset/Testing/Temporary/LastTestsFailed.log"
  rm -f "$failed_list"
  if ctest --preset "$preset" -j "$jobs"; then
    stage_took "tests: $preset"
    return
  fi
  local first_failures
  first_failures=$(cut -d: -f2- "$failed_list" 2>/dev/null | tr '\n' ' ')
  if [ -z "$first_failures" ]; then  # ctest itself failed: nothing to run again
    status=1
    summary+=("tests $preset FAILED (ctest named no failed test)")
    stage_took "tests: $preset"
    return
  fi
  echo "==== tests: $preset, the failed ones once more, one at a time: $first_failures"
  kill -STOP -- -"$builds_pid" 2>/dev/null || true
  if ctest --preset "$preset" -j 1 --rerun-failed; then
    summary+=("tests $preset: failed under load, passed when run again alone: $first_failures")
  else
    status=1
    summary+=("tests $preset FAILED: $(cut -d: -f2- "$failed_list" 2>/dev/null | tr '\n' ' ')")
  fi
  kill -CONT -- -"$builds_pid" 2>/dev/null || true
  stage_took "tests: $preset"
}

# A build made beside the tests, then its tests; a build that failed fails
# the run, and the stages after it still run.
built_then_tested() {  # preset
  if wait_for_build "$1"; then
    run_tests "$1"
  else
    status=1
    summary+=("build $1 FAILED")
  fi
}

echo "==== build: default"
# Line tables only: see KV_DEBUG_INFO in CMakeLists.txt.
default_built=0
if cmake --preset default -DKV_DEBUG_INFO=lines >/dev/null && cmake --build --preset default -j "$jobs"; then
  default_built=1
fi
echo $(( 1 - default_built )) > "$builds/default.status"
stage_took "build: default"
if [ $default_built -eq 1 ]; then
  run_tests default
else
  status=1
  summary+=("build default FAILED")
fi
built_then_tested asan
built_then_tested tsan
built_then_tested windows
# The Windows tests' Wine prefixes and displays are ended when they are done
# (wine: the tests' own; wine-play: the end-to-end runs'; wine-xr: the one
# whose registry names the OpenXR test runtime).
bash tools/windows/wine-run.sh --stop build/windows/wine
bash tools/windows/wine-run.sh --stop build/windows/wine-play
bash tools/windows/wine-run.sh --stop build/windows/wine-xr
stage_took "windows"

# Fuzz targets: built beside the tests (tools/test-builds.sh), then each
# fuzz/<area>/run-fuzz.sh runs its targets from there, each for its fixed
# time (fuzz/support/fuzz_run.sh). A fuzzer keeps one core busy, so the
# areas run side by side, one for every core; each area's output is printed
# whole when all are done. A target that did not compile fails its own area.
fuzz_build=build/fuzz
if ! wait_for_build fuzz; then
  summary+=("fuzz build FAILED")
  status=1
fi
# The builds are done: their script is reaped here, so that the waits below
# count only fuzz areas.
wait "$builds_pid" 2>/dev/null || true
if [ -s "$builds/test-builds.log" ]; then cat "$builds/test-builds.log"; fi
# The fuzz targets' fixed times are set for 8 cores, where they run about 8
# at once; with fewer cores each runs for a share of its time (at least 10 s,
# fuzz/support/fuzz_run.sh), so that every target still runs and the stage
# takes about as long.
if [ -z "${FUZZ_TIME_PERCENT:-}" ] && [ "$jobs" -lt 8 ]; then
  export FUZZ_TIME_PERCENT=$(( jobs * 100 / 8 ))
fi
fuzz_logs=$(mktemp -d)
run_fuzz_area() {  # script, log
  if FUZZ_PREBUILT=1 FUZZ_BUILD_DIR="$PWD/$fuzz_build/$(basename "$(dirname "$1")")" bash "$1" > "$2" 2>&1
  then echo ok > "$2.status"; else echo failed > "$2.status"; fi
}
# The longest areas start first (their runs times their seconds), so that the
# last to end is a short one.
fuzz_cost() {  # script
  local runs seconds
  runs=$(grep -c '^kv_fuzz_run ' "$1" || true)
  seconds=$(sed -n 's/^kv_fuzz_seconds=\([0-9]*\).*/\1/p' "$1")
  echo $(( runs * ${FUZZ_SECONDS:-${seconds:-30}} ))
}
fuzz_scripts=$(for f in fuzz/*/run-fuzz.sh; do [ -f "$f" ] && echo "$(fuzz_cost "$f") $f"; done | sort -rn | cut -d' ' -f2)
running=0
for f in $fuzz_scripts; do
  run_fuzz_area "$f" "$fuzz_logs/$(basename "$(dirname "$f")").log" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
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
stage_took "fuzz: runs"

echo "==== benchmarks (short run)"
if ! bash tools/run-benchmarks.sh --short; then
  summary+=("benchmarks FAILED to run")
  status=1
fi
stage_took "benchmarks"
echo "==== the whole run took $(( $(date +%s) - run_started )) s"

echo "==== summary"
for line in "${summary[@]}"; do echo "$line"; done
if [ "$status" -eq 0 ]; then echo "the run passed"; else echo "the run FAILED"; fi
exit $status
