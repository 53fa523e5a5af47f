#!/usr/bin/env bash
# Builds the PIF RAM walk fuzz target with clang and runs it for a fixed time.
# Exits non-zero when the fuzzer finds a crash, a sanitizer report or a walk
# that writes where it must not.
set -euo pipefail
. "$(dirname "$0")/../support/fuzz_run.sh"
kv_fuzz_start

corpus=$(kv_fuzz_corpus pif_walk_fuzz)
# Seed: 64 bytes of RDRAM at the front holding the game's usual frames
# (status, read buttons, a pak read of the 0x8000 probe, end mark); the
# fuzzer's integers are taken from the back, so the rest is written in reverse
# reading order: a controller with a pak on channel 0, type 5, A held, sticks,
# callbacks set, 64 bytes of RDRAM, then a DMA to the PIF and one back.
bytes() { for b in "$@"; do printf "\\x$b"; done; }
guest=(01 03 00 ff   ff ff 01 04   01 ff ff ff   ff ff ff 03   21 02 80 01)
for _ in $(seq 1 33); do guest+=(ff); done
guest+=(fe)
while [ ${#guest[@]} -lt 64 ]; do guest+=(00); done
rdram=()  # RDRAM holds little-endian words: each group of four guest bytes reversed
for ((i = 0; i < 64; i += 4)); do rdram+=("${guest[i+3]}" "${guest[i+2]}" "${guest[i+1]}" "${guest[i]}"); done
reading=(01 01 00 05 80 00 00 00 00 00 00 00 00 00 00 00 00 01 00 00 00 00 00 40 01 00 00 00 00 00 00 00 00 00)
tail=()
for ((i = ${#reading[@]} - 1; i >= 0; --i)); do tail+=("${reading[i]}"); done
{ bytes "${rdram[@]}"; bytes "${tail[@]}"; } > "$corpus/seed-game-frames"

kv_fuzz_run pif_walk_fuzz -max_len=512
