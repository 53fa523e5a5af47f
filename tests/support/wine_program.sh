#!/usr/bin/env bash
# Runs a Windows program of the build under Wine so that a test script drives
# it as it drives a program of this machine: its arguments, its environment
# (QOVA_PROFILE_DIR and the rest are Wine's environment too, and a path of
# this machine is one on Wine's drive Z:), its output and its exit code pass
# through unchanged, and SIGTERM or SIGINT sent to this script reach the
# program as the console's Ctrl+C, the request to end in order that a Windows
# program gets (a signal Wine does not handle would kill it instead, so that
# its exit code would not be its own). The program runs in the build's Wine
# prefix and on its Xvfb display (tools/windows/wine-run.sh).
#   wine_program.sh <state folder> <DLL folder> <program.exe> [arguments...]
#   wine_program.sh --display <state folder> <DLL folder> <command> [arguments...]
#     runs a command of this machine (the test script) with DISPLAY naming the
#     prefix's display, on which the Windows programs' windows appear, so that
#     its X tools (xdotool, import) find them.
# tests/support/wine_program.cmake makes, for a program target, a script that
# calls this one with its state and DLL folders and its .exe, which a test
# script then runs as "$program" args...
set -u
wine_run=$(cd "$(dirname "$0")/../../tools/windows" && pwd)/wine-run.sh

if [ "${1:-}" = --display ]; then
  [ $# -ge 4 ] || { echo "usage: wine_program.sh --display <state folder> <DLL folder> <command> [arguments...]" >&2; exit 2; }
  state=$2 dlls=$3
  shift 3
  # The first Wine program of the state folder makes its display; this one
  # does nothing else.
  "$wine_run" "$state" "$dlls" cmd /c exit >/dev/null 2>&1 || true
  [ -s "$state/display" ] || { echo "wine_program.sh: the Wine display did not start (see $state/xvfb.log)" >&2; exit 1; }
  export DISPLAY=:$(head -n1 "$state/display")
  unset XAUTHORITY WAYLAND_DISPLAY
  exec "$@"
fi

[ $# -ge 3 ] || { echo "usage: wine_program.sh <state folder> <DLL folder> <program.exe> [arguments...]" >&2; exit 2; }
child=""
forward() {
  [ -n "$child" ] && kill -INT "$child" 2>/dev/null
}
trap forward TERM INT
"$wine_run" "$@" &
child=$!
# A trapped signal ends the wait early; the program's own end ends the loop.
while :; do
  wait "$child"
  status=$?
  kill -0 "$child" 2>/dev/null || break
done
exit "$status"
