#!/usr/bin/env bash
# Builds the options-file reader fuzz target with clang and runs it for 45 seconds.
# Exits non-zero when the fuzzer finds a crash, a leak or a sanitizer report.
set -euo pipefail
kv_fuzz_seconds=45
. "$(dirname "$0")/../support/fuzz_run.sh"
kv_fuzz_start

corpus=$(kv_fuzz_corpus options_file_fuzz)
cp "$root/tests/options/golden/"*.json "$corpus/"
printf '{"fullscreen":true}' > "$corpus/seed-minimal"
printf '"gamma" \t: 1e400, "gamma": .5e-3, "keyBind0Primary": 41' > "$corpus/seed-edges"

kv_fuzz_run options_file_fuzz -max_len=8192
