#!/usr/bin/env bash
# Runs every benchmark of the normal build, keeps each one's JSON results in
# build/default/bench-results/, and prints a summary of the goals at the end.
# --short keeps each one brief (for CI) and sets KV_BENCH_SHORT=1 for them.
# The summary reports; it never fails the script (the machine may be busy).
set -euo pipefail
cd "$(dirname "$0")/.."
min_time=0.5
if [ "${1:-}" = "--short" ]; then
  min_time=0.05
  export KV_BENCH_SHORT=1
fi
results=build/default/bench-results
mkdir -p "$results"
rm -f "$results"/*.json
found=0
for b in build/default/bench/bench_*; do
  [ -x "$b" ] || continue
  found=1
  name=$(basename "$b")
  echo "---- $name"
  "$b" --benchmark_min_time="$min_time" --benchmark_out="$results/$name.json" --benchmark_out_format=json
done
[ $found -eq 1 ] || { echo "no benchmarks built (build the default preset first)" >&2; exit 1; }
python3 tools/benchmark_summary.py "$results"/*.json || echo "(the benchmark summary could not be printed)"
