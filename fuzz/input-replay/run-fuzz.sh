#!/usr/bin/env bash
# Builds the input replay script fuzz target with clang and runs it for a
# fixed time. Exits non-zero when the fuzzer finds a crash, a sanitizer report
# or a script read against the replay rules.
set -euo pipefail
. "$(dirname "$0")/../support/fuzz_run.sh"
kv_fuzz_start

corpus=$(kv_fuzz_corpus input_replay_fuzz)
printf '# walk forward, jump\n0 STICK_Y 1\n100 A press\n  250 a RELEASE\r\n\n400 START_BUTTON down\n400 STICK_X -0.25\n900 start up\n' \
  > "$corpus/seed-script"
printf '18446744073709551615 C_RIGHT press\n5 Z press\n3 STICK_X 1e-3\n' > "$corpus/seed-edges"

kv_fuzz_run input_replay_fuzz -max_len=2048
