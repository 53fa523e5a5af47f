#!/usr/bin/env bash
# Runs every benchmark of the normal build. --short keeps each one brief (for CI).
set -euo pipefail
cd "$(dirname "$0")/.."
min_time=0.5
[ "${1:-}" = "--short" ] && min_time=0.05
found=0
for b in build/default/bench/bench_*; do
  [ -x "$b" ] || continue
  found=1
  echo "---- $(basename "$b")"
  "$b" --benchmark_min_time="$min_time"
done
[ $found -eq 1 ] || { echo "no benchmarks built (build the default preset first)" >&2; exit 1; }
