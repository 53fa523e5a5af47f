#!/usr/bin/env bash
# Builds the Controller Pak check fuzz target with clang and runs it for a
# fixed time. Exits non-zero when the fuzzer finds a crash, a sanitizer report
# or a pak judged against the pak rules.
set -euo pipefail
. "$(dirname "$0")/../support/fuzz_run.sh"
kv_fuzz_start

corpus=$(kv_fuzz_corpus pak_check_fuzz)
# Seeds (the last byte picks the kind): no file, a short file, the blank pak,
# and the blank pak with its bank count and first index checksum changed.
printf '\x00' > "$corpus/seed-missing"
printf 'QOVA\x01' > "$corpus/seed-short"
printf '\x02' > "$corpus/seed-blank"
{ head -c 58 /dev/zero; printf '\x01'; head -c 198 /dev/zero; printf '\x01\x02'; } > "$corpus/seed-blank-changed"

kv_fuzz_run pak_check_fuzz -max_len=1024
