#!/usr/bin/env bash
# Builds the cartridge check fuzz target with clang and runs it for a fixed
# time. Exits non-zero when the fuzzer finds a crash, a sanitizer report or a
# file on which the launcher's check and the runtime's disagree.
set -euo pipefail
. "$(dirname "$0")/../support/fuzz_run.sh"
kv_fuzz_start

corpus=$(kv_fuzz_corpus cartridge_check_fuzz)
# Seeds (the fuzzer's integers come from the back): a raw file with each
# byte-order word, and the whole image unchanged in each byte order.
# (last byte: the file name; the one before: a whole image when 15 modulo 16)
printf '\x80\x37\x12\x40%028dKELVANE FUZZ IMAGE  %040d\x00\x00' 0 0 > "$corpus/seed-raw-z64"
printf '\x37\x80\x40\x12%060d\x00\x01' 0 > "$corpus/seed-raw-v64"
printf '\x40\x12\x37\x80%060d\x00\x02' 0 > "$corpus/seed-raw-n64"
printf '\x00\x00\x0f\x00' > "$corpus/seed-image-z64"
printf '\x00\x01\x0f\x01' > "$corpus/seed-image-v64"
printf '\x00\x02\x0f\x02' > "$corpus/seed-image-n64"

kv_fuzz_run cartridge_check_fuzz -max_len=4096
