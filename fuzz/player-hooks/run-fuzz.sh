#!/usr/bin/env bash
# Builds the player-hooks fuzz target with clang and runs it for 45 seconds.
# Exits non-zero when the fuzzer finds a crash, a leak, a sanitizer report or
# a non-finite float written by a hook.
set -euo pipefail
kv_fuzz_seconds=45
. "$(dirname "$0")/../support/fuzz_run.sh"
kv_fuzz_start

corpus=$(kv_fuzz_corpus player_hooks_fuzz)
printf '\x00\x00\x3f\x80\x00\x00\x3f\x80\x00\x00\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x01' > "$corpus/seed-zero"
head -c 256 /dev/zero | tr '\0' '\001' > "$corpus/seed-ones"

kv_fuzz_run player_hooks_fuzz -max_len=1024
