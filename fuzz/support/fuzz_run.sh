# Sourced by fuzz/<area>/run-fuzz.sh: builds the area's fuzz targets with clang
# and runs one of them for a fixed time. The caller sets $here (its folder) and
# $build (the build folder) before calling these.
#   FUZZ_SECONDS  time per target (default 30)
#   FUZZ_JOBS     build jobs (default 3)

# Configures and builds every target of the area.
kv_fuzz_build() {
  CC=clang CXX=clang++ cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" -j "${FUZZ_JOBS:-3}"
}

# The seed folder of a target, created empty: $build/corpus-<target>.
kv_fuzz_corpus() {  # target
  mkdir -p "$build/corpus-$1"
  echo "$build/corpus-$1"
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
  TMPDIR="$build/tmp" "$build/$target" "$build/corpus-$target" -max_total_time="${FUZZ_SECONDS:-30}" \
    -rss_limit_mb=2048 -artifact_prefix="$build/artifacts/$target-" -print_final_stats=1 "$@" || status=$?
  rm -rf "$build/tmp"
  return $status
}
