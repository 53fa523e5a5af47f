#!/usr/bin/env bash
# Builds the weapon-file and VR manifest fuzz targets with clang and runs each
# for 30 seconds. Exits non-zero when a fuzzer finds a crash, a leak or a
# sanitizer report.
set -euo pipefail
kv_fuzz_seconds=30
. "$(dirname "$0")/../support/fuzz_run.sh"
kv_fuzz_start

corpus=$(kv_fuzz_corpus weapon_model_fuzz)
# A one-batch model: one triangle over a 1x1 texture.
printf 'KVPM\x01\x00\x00\x00\x01\x00\x00\x00\x03\x00\x00\x00\x01\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x3c\xa5\x5a\xff' > "$corpus/seed-one"
head -c 60 /dev/zero >> "$corpus/seed-one"
kv_fuzz_run weapon_model_fuzz -max_len=4096

corpus=$(kv_fuzz_corpus weapon_text_fuzz)
printf '1\n0.100000001 0 0 0 -12.5 0 1\n' > "$corpus/seed-calibration"
printf '1\r\n0 0 0 0 0 0 1\r\n' > "$corpus/seed-crlf"
printf '0.005 1 -2 3.5 comment' > "$corpus/seed-placement"
printf '1 2 3\n\n' > "$corpus/seed-muzzle"
kv_fuzz_run weapon_text_fuzz -max_len=512

corpus=$(kv_fuzz_corpus xr_manifest_fuzz)
printf '{"runtime":{"name":"SteamVR","library_path":"vrclient.so"}}' > "$corpus/seed-steam"
printf '{"runtime":{"name":"Virtual Desktop"}}' > "$corpus/seed-vd"
kv_fuzz_run xr_manifest_fuzz -max_len=2048
