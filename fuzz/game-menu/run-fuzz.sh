#!/usr/bin/env bash
# Builds the PC OPTIONS natives fuzz target with clang and runs it for a fixed
# time. Exits non-zero when the fuzzer finds a crash, a guest fault (a
# translation outside RDRAM traps), a leak or a sanitizer report.
set -euo pipefail
. "$(dirname "$0")/../support/fuzz_run.sh"
kv_fuzz_start

corpus=$(kv_fuzz_corpus pc_options_natives_fuzz)
printf '\x00\x01\x02\x03\x04\x05\x06\x07' > "$corpus/seed-small"
head -c 600 /dev/zero | tr '\0' '\377' > "$corpus/seed-ones"

kv_fuzz_run pc_options_natives_fuzz -max_len=4096
