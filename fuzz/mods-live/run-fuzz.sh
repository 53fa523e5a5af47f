#!/usr/bin/env bash
# Builds the live recompiler's decoding fuzz target with clang and runs it for
# 30 seconds. Exits non-zero when the fuzzer finds a crash or a sanitizer report.
set -euo pipefail
kv_fuzz_seconds=30
. "$(dirname "$0")/../support/fuzz_run.sh"
kv_fuzz_start

corpus=$(kv_fuzz_corpus live_decode_fuzz)
# Seed: mode byte and padding, a context of zeros, then addu, dsll32, div,
# mul.d and jr ra; nop as big-endian words.
{
  printf '\x00\x00\x00\x00\x00\x00\x00\x00'
  head -c 520 /dev/zero
  printf '\x00\x85\x10\x21\x00\x04\x10\x3c\x00\x85\x00\x1a\x46\x22\x00\x02\x03\xe0\x00\x08\x00\x00\x00\x00'
} > "$corpus/seed-arith"
kv_fuzz_run live_decode_fuzz -max_len=4096
