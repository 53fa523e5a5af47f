#!/usr/bin/env bash
# Builds the options-file reader fuzz target with clang and runs it for 45 seconds.
# Exits non-zero when the fuzzer finds a crash, a leak or a sanitizer report.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="${FUZZ_BUILD_DIR:-$root/build/fuzz-options}"

CC=clang CXX=clang++ cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "${FUZZ_JOBS:-3}"

corpus="$build/corpus"
mkdir -p "$corpus" "$build/artifacts"
cp "$root/tests/options/golden/"*.json "$corpus/"
printf '{"fullscreen":true}' > "$corpus/seed-minimal"
printf '"gamma" \t: 1e400, "gamma": .5e-3, "keyBind0Primary": 41' > "$corpus/seed-edges"

"$build/options_file_fuzz" "$corpus" -max_total_time="${FUZZ_SECONDS:-45}" -rss_limit_mb=2048 -max_len=8192 \
  -artifact_prefix="$build/artifacts/" -print_final_stats=1
