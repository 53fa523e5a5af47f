#!/usr/bin/env bash
# Builds the command-line fuzz target with clang and runs it for a fixed time.
# Exits non-zero when the fuzzer finds a crash, a sanitizer report, an
# exception or a refusal without its sentence.
set -euo pipefail
. "$(dirname "$0")/../support/fuzz_run.sh"
kv_fuzz_start

corpus=$(kv_fuzz_corpus command_line_fuzz)
# Seeds: the arguments split at NUL bytes; the last byte is the window's answer.
printf -- '--rom\0game.z64\0--vr\0on\0--mute\x01' > "$corpus/seed-run"
printf -- '--controller-no-pak\0--controller-pak\0p.pak\0--xr\x00' > "$corpus/seed-conflict"
printf -- '--setup\0--no-xr\0--vr\0OFF\0-h\x01' > "$corpus/seed-usage"
printf -- '--vr\0--rom\x01' > "$corpus/seed-missing-value"

kv_fuzz_run command_line_fuzz -max_len=512
