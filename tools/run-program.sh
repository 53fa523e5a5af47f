#!/usr/bin/env bash
# Installs what the project needs, builds the program and runs it.
# Without a display (no $DISPLAY) the program runs under Xvfb.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" --target kelvane-recompiled
program=build/default/bin/kelvane-recompiled
if [ -z "${DISPLAY:-}" ] && command -v xvfb-run >/dev/null; then
  exec xvfb-run -a "$program" "$@"
fi
exec "$program" "$@"
