#!/usr/bin/env bash
# Builds the raw Fast3D fuzz target with clang and runs it for 60 seconds.
# Exits non-zero when the fuzzer finds a crash, a leak or a sanitizer report.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="$root/build/fuzz-graphics"

CC=clang CXX=clang++ cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "${FUZZ_JOBS:-3}"

corpus="$build/corpus"
mkdir -p "$corpus" "$build/artifacts"
# Seeds: an F3DEX2 root list that loads a matrix, vertices and a triangle.
python3 - "$corpus" <<'PY'
import struct, sys, os
def guest(words):
    # RDRAM holds native little-endian words
    return b"".join(struct.pack("<I", w) for w in words)
lst = [0xDA380003, 0x80000100, 0x01003006, 0x80000200, 0x05000204, 0, 0xDF000000, 0]
img = bytearray(0x400)
img[0:len(guest(lst))] = guest(lst)
ident = [0x00010000, 0, 0, 0, 0, 0x00010000, 0, 0, 0, 0, 0x00010000, 0, 0, 0, 0, 0x00010000]
img[0x100:0x140] = guest(ident)
hdr = bytes([2, 0, 0, 0]) + struct.pack(">I", 0x80000000) + bytes(8)
open(os.path.join(sys.argv[1], "seed-f3dex2"), "wb").write(hdr + bytes(img))
PY

"$build/raw_fast3d_fuzz" "$corpus" -max_total_time=60 -rss_limit_mb=2048 -max_len=8192 \
  -artifact_prefix="$build/artifacts/" -print_final_stats=1
