# Sourced by fuzz/<area>/run-fuzz.sh: builds the area's fuzz targets with clang
# and runs each of them for a fixed time. A script names only its targets,
# their seeds and their limits:
#   set -euo pipefail
#   . "$(dirname "$0")/../support/fuzz_run.sh"
#   kv_fuzz_start                       # sets $here, $root, $build; builds
#   corpus=$(kv_fuzz_corpus <target>)   # then writes its seeds there
#   kv_fuzz_run <target> -max_len=...   # further libFuzzer options
# A script may instead set $here (its folder) and $build (the build folder)
# itself and call kv_fuzz_build.
#   FUZZ_SECONDS    time per target (default: the script's kv_fuzz_seconds, or 30)
#   FUZZ_TIME_PERCENT  that time scaled, not below 10 s by it (default 100; the
#                   test command gives less on a machine with fewer cores)
#   FUZZ_JOBS       build jobs (default 3)
#   FUZZ_BUILD_DIR  the build folder (default build/fuzz-<area>)
#   FUZZ_PREBUILT   1: the targets are already built in FUZZ_BUILD_DIR (the
#                   build of every area at once, fuzz/CMakeLists.txt); only run

# Sets $here (the calling script's folder), $root (the repository) and $build,
# then builds every target of the area.
kv_fuzz_start() {
  here="$(cd "$(dirname "${BASH_SOURCE[1]}")" && pwd)"
  root="$(cd "$here/../.." && pwd)"
  build="${FUZZ_BUILD_DIR:-$root/build/fuzz-$(basename "$here")}"
  kv_fuzz_build
}

# Configures and builds every target of the area.
kv_fuzz_build() {
  [ "${FUZZ_PREBUILT:-0}" != 1 ] || return 0
  CC=clang CXX=clang++ cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" -j "${FUZZ_JOBS:-3}"
}

# The seed folder of a target, created empty: $build/corpus-<target>.
kv_fuzz_corpus() {  # target
  mkdir -p "$build/corpus-$1"
  echo "$build/corpus-$1"
}

# The seconds each target runs: FUZZ_SECONDS or the script's own, scaled by
# FUZZ_TIME_PERCENT; the scaling never takes it below 10 s.
kv_fuzz_seconds_now() {
  local base=${FUZZ_SECONDS:-${kv_fuzz_seconds:-30}}
  local seconds=$(( base * ${FUZZ_TIME_PERCENT:-100} / 100 ))
  if [ "$seconds" -lt 10 ]; then seconds=$(( base < 10 ? base : 10 )); fi
  echo "$seconds"
}

# Runs a target on its seed folder for FUZZ_SECONDS; non-zero when the fuzzer
# finds a crash, a leak, a sanitizer report or a broken check (the input is
# kept in $build/artifacts/).
# The files a target writes go to $build/tmp (its TMPDIR), emptied afterwards.
kv_fuzz_run() {  # target, further libFuzzer options
  local target=$1 status=0
  shift
  mkdir -p "$build/artifacts" "$build/tmp"
  echo "---- $target"
  TMPDIR="$build/tmp" "$build/$target" "$build/corpus-$target" \
    -max_total_time="$(kv_fuzz_seconds_now)" \
    -rss_limit_mb=2048 -artifact_prefix="$build/artifacts/$target-" -print_final_stats=1 "$@" || status=$?
  rm -rf "$build/tmp"
  return $status
}
