#!/usr/bin/env bash
# Builds the mod readers' fuzz target with clang and runs it for 45 seconds.
# Exits non-zero when the fuzzer finds a crash, a leak or a sanitizer report.
set -euo pipefail
kv_fuzz_seconds=45
. "$(dirname "$0")/../support/fuzz_run.sh"
kv_fuzz_start

corpus=$(kv_fuzz_corpus mods_fuzz)
manifest='{"game_id": "g", "id": "z", "display_name": "Z", "version": "1.2.3-b", "authors": ["a"], "minimum_recomp_version": "0.1.0", "dependencies": ["q:1.0.0", "*"], "native_libraries": {"lib": ["f"]}, "config_schema": {"options": [{"id": "e", "name": "E", "type": "Enum", "options": ["A", "B"], "default": "B"}, {"id": "n", "name": "N", "type": "Number", "precision": 1e30, "default": 2.5}, {"id": "b", "name": "B", "type": "Bool", "hidden_from": {"id": "e", "matches": ["A"]}}]}}'
printf '\x00%s' "$manifest" > "$corpus/seed-manifest"
printf '\x01{"mod_id": "m", "storage": {"e": "B", "n": 3, "f": 1e300, "s": "x", "b": true}}' > "$corpus/seed-storage"
printf '\x02{"enabled_mods": ["p"], "latest_game_mode": "", "mod_order": ["q", "p"]}' > "$corpus/seed-list"
# An archive holding the manifest and a code file.
python3 - "$corpus/seed-zip" "$manifest" <<'PY'
import io, sys, zipfile
buffer = io.BytesIO()
with zipfile.ZipFile(buffer, 'w', zipfile.ZIP_DEFLATED) as z:
    z.writestr('mod.json', sys.argv[2].replace('"g"', '"g"'))
    z.writestr('mod_syms.bin', b'\x00' * 64)
    z.writestr('thumb.png', b'PNG')
open(sys.argv[1], 'wb').write(b'\x03' + buffer.getvalue())
PY

kv_fuzz_run mods_fuzz -malloc_limit_mb=256 -max_len=16384
