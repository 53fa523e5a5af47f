#!/usr/bin/env bash
# Builds the BPS patch and the mod code blob fuzz targets with clang and runs
# each for 45 seconds.
# Exits non-zero when the fuzzer finds a crash, a leak or a sanitizer report.
set -euo pipefail
kv_fuzz_seconds=45
. "$(dirname "$0")/../support/fuzz_run.sh"
kv_fuzz_start

# A patch seed: source size 16 (the first byte), then "BPS1", sizes 16 and 16,
# no metadata, a source read of 8, a target read of 2, a target copy of 4
# from offset 0, and three zero checksums.
bps_corpus=$(kv_fuzz_corpus bps_patch_fuzz)
printf '\x10BPS1\x90\x90\x80\x9c\x85\xaa\xbb\x8f\x80\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00' \
  > "$bps_corpus/seed-actions"
# The output bound stops a runaway target copy long before this limit.
kv_fuzz_run bps_patch_fuzz -malloc_limit_mb=160 -max_len=4096

# A blob seed: one 16-byte section with a 32-bit relocation to itself, one
# function, an event, and the code file.
blob_corpus=$(kv_fuzz_corpus mod_code_blob_fuzz)
le32() { for w in "$@"; do printf '\\x%02x\\x%02x\\x%02x\\x%02x' $((w & 255)) $((w >> 8 & 255)) $((w >> 16 & 255)) $((w >> 24 & 255)); done; }
{
  syms="KVMS$(le32 1 1 0 0x80000000 16 4 0 1 0x80000004 0 0)\\x02\\x00\\x00\\x00"
  syms="$syms$(le32 1 0x80000000)\\x00\\x00\\x01\\x00f$(le32 0 0 0 0 1)\\x02\\x00ev$(le32 0 0 0)"
  len=$(printf "$syms" | wc -c)
  printf "\\x$(printf %02x $((len & 255)))\\x$(printf %02x $((len >> 8)))"
  printf "$syms"
  printf '\x00\x00\x00\x01\x80\x00\x00\x08\x00\x00\x00\x00\x00\x00\x00\x00'
} > "$blob_corpus/seed-section"
kv_fuzz_run mod_code_blob_fuzz -malloc_limit_mb=256 -max_len=8192
