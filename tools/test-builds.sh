#!/usr/bin/env bash
# The builds of the test command (tools/run-tests.sh) that run beside its
# test stages, one after another: the Windows libraries, then, once the
# normal build is made, the AddressSanitizer, ThreadSanitizer and Windows
# builds and the fuzz targets. tools/run-tests.sh starts it at the lowest
# CPU priority, so that it takes only the time the tests leave unused (most
# test stages keep the cores only half busy: window tests take turns, tests
# wait for programs and displays).
#   test-builds.sh <folder> <jobs>
# For each build <name> (windows-libs, asan, tsan, windows, fuzz) it writes
# <folder>/<name>.log (the build's output, ending with the time it took) and
# then <folder>/<name>.status (0, or the failing exit code). It waits for
# <folder>/default.status, which the test command writes when the normal
# build is done: the Windows build runs the test cartridge's image maker
# from that build.
set -uo pipefail
cd "$(dirname "$0")/.."
# The kernel shares the processor between sessions first and applies nice
# values only within a session (autogroups): this script runs in a session
# of its own, which is put at the lowest priority as a whole where the
# kernel has that setting (nice alone would leave it half the processor).
if [ -w /proc/self/autogroup ]; then echo 19 > /proc/self/autogroup 2>/dev/null || true; fi
folder=$1 jobs=$2

build() {  # name command...
  local name=$1 started rc
  shift
  started=$(date +%s)
  "$@" > "$folder/$name.log" 2>&1
  rc=$?
  echo "($name: $(( $(date +%s) - started )) s)" >> "$folder/$name.log"
  echo "$rc" > "$folder/$name.status"
}

preset() {  # preset [configure options...]
  local preset=$1
  shift
  # Line tables only: see KV_DEBUG_INFO in CMakeLists.txt.
  cmake --preset "$preset" -DKV_DEBUG_INFO=lines "$@" >/dev/null && cmake --build --preset "$preset" -j "$jobs"
}

# Fuzz targets: every area's targets in one clang build (fuzz/CMakeLists.txt,
# so all cores compile and the sources several areas take are compiled once).
# -k 0: a target that does not compile fails its own area, the others still
# build; the test command's fuzz stage runs what was built. Its debug
# information is line tables only, as in the other builds.
fuzz() {
  CC=clang CXX=clang++ cmake -S fuzz -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" >/dev/null && cmake --build build/fuzz -j "$jobs" -- -k 0
}

build windows-libs bash tools/install-deps.sh --windows-libs

until [ -f "$folder/default.status" ]; do sleep 1; done
if [ "$(cat "$folder/default.status")" != 0 ]; then
  for name in asan tsan windows fuzz; do
    echo "not built: the normal build failed" > "$folder/$name.log"
    echo 1 > "$folder/$name.status"
  done
  exit 0
fi

build asan preset asan
build tsan preset tsan
if [ "$(cat "$folder/windows-libs.status")" = 0 ]; then
  # The cross build runs the test cartridge's image maker of the normal build
  # rather than building one of its own.
  build windows preset windows -DKV_HOST_TOOLS_DIR="$PWD/build/default"
  # Its test listing started the Wine server and display of the build's
  # prefix at this priority: ended here, the tests start their own.
  bash tools/windows/wine-run.sh --stop build/windows/wine
else
  # The libraries' own output is shown with it: nothing else prints it.
  { echo "not built: the Windows libraries could not be built:"; cat "$folder/windows-libs.log"; } > "$folder/windows.log"
  echo 1 > "$folder/windows.status"
fi
build fuzz fuzz
