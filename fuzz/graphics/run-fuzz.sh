#!/usr/bin/env bash
# Builds the raw Fast3D and the GBI scene fuzz targets with clang and runs each
# for 45 seconds.
# Exits non-zero when the fuzzer finds a crash, a leak or a sanitizer report.
set -euo pipefail
kv_fuzz_seconds=45
. "$(dirname "$0")/../support/fuzz_run.sh"
kv_fuzz_start

corpus=$(kv_fuzz_corpus raw_fast3d_fuzz)
# Seed: header (mode 2 = F3DEX2 straight into the interpreter, root list at
# 0x80000000), then RDRAM in its native little-endian words: a list that loads
# an identity matrix, three vertices and one triangle.
le() { for w in "$@"; do printf '\\x%02x\\x%02x\\x%02x\\x%02x' $((w & 255)) $((w >> 8 & 255)) $((w >> 16 & 255)) $((w >> 24 & 255)); done; }
{
  printf '\x02\x00\x00\x00\x80\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00'
  printf "$(le 0xDA380003 0x80000040 0x01003006 0x80000080 0x05000204 0 0xDF000000 0)"
  printf "$(le 0x00010000 0 0 0 0 0x00010000 0 0 0 0 0x00010000 0 0 0 0 0x00010000)"
  printf "$(le 0x00000000 0 0 0xFF0000FF 0x00640000 0 0 0x00FF00FF 0x00000064 0 0 0x0000FFFF)"
} > "$corpus/seed-f3dex2"

# A texture seed (mode 0x40): the list at 0 is reshaped into texture commands.
{
  printf '\x40\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00'
  # (each top byte picks a command) texture on, texture image at 0x200, tile,
  # load block of 32 texels, tile size 32 x 8, tile 1, load TLUT, rectangle
  printf "$(le 0x00000002 0xFFFFFFFF 0x19100000 0x00000200 0x11100800 0x00000000 0x0D000000 0x0001F000)"
  printf "$(le 0x0A000000 0x0007C01C 0x11100000 0x01000000 0x08000000 0x0103C000 0x02050050 0x00000000)"
  printf "$(le 0x1E000000 0x00000000 0x1E000000 0x04000400)"
  for i in $(seq 1 160); do printf "$(le $((i * 2654435761 & 0xFFFFFFFF)))"; done
} > "$corpus/seed-texture"

# Any single allocation above 16 MiB is reported as a failure.
kv_fuzz_run raw_fast3d_fuzz -malloc_limit_mb=16 -max_len=8192

# The scene decoder: header (family 3, mode 2 = live with the list shaped from
# the snapshot), then big-endian guest bytes.
scene_corpus=$(kv_fuzz_corpus gbi_scene_fuzz)
be() { for w in "$@"; do printf '\\x%02x\\x%02x\\x%02x\\x%02x' $((w >> 24 & 255)) $((w >> 16 & 255)) $((w >> 8 & 255)) $((w & 255)); done; }
{
  printf '\x03\x00\x00\x00\x80\x00\x00\x00'
  printf "$(be 0xDA380003 0x80000040 0x01003006 0x80000080 0x05000204 0 0xDF000000 0)"
  printf "$(be 0x00010000 0 0 0 0 0x00010000 0 0 0 0 0x00010000 0 0 0 0 0x00010000)"
  printf "$(be 0x00000000 0 0 0xFF0000FF 0x00640000 0 0 0x00FF00FF 0x00000064 0 0 0x0000FFFF)"
} > "$scene_corpus/seed-f3dex2"
{
  printf '\x03\x02\x00\x00\x80\x00\x00\x00'
  for i in $(seq 1 400); do printf "$(be $((i * 2654435761 & 0xFFFFFFFF)))"; done
} > "$scene_corpus/seed-shaped"
# The live front end (mode 4): family 3, 3 commands of data at 0x80000000.
{
  printf '\x03\x04\x00\x18\x80\x00\x00\x00'
  printf "$(be 0x01003006 0x80000040 0x05000204 0 0xDF000000 0 0 0 0 0 0 0 0 0 0 0)"
  printf "$(be 0x00000000 0 0 0xFF0000FF 0x00640000 0 0 0x00FF00FF 0x00000064 0 0 0x0000FFFF)"
} > "$scene_corpus/seed-live"
# 100,000 commands allow 600,000 vertices: the largest single block is a draw's
# vertex list (about 64 MiB at its last doubling).
kv_fuzz_run gbi_scene_fuzz -malloc_limit_mb=96 -max_len=65536
