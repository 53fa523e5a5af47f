#!/usr/bin/env bash
# Runs a Windows program of the build under Wine, headless: the build's own
# Wine prefix and its own Xvfb display (both under <state folder>, made on
# the first call and then reused), the libraries' DLLs found through
# WINEPATH. The program's exit code is this script's. CMake uses it as the
# cross-compiling emulator, so ctest and gtest_discover_tests run the .exe's.
#   wine-run.sh <state folder> <DLL folder> <program.exe> [arguments...]
#   wine-run.sh --stop <state folder>   ends the display and the Wine server
set -euo pipefail

wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)

if [ "${1:-}" = --stop ]; then
  state=$2
  if [ -d "$state/prefix" ]; then WINEPREFIX=$state/prefix "$wineserver" -k 2>/dev/null || true; fi
  rm -f "$state/wineserver.pid"
  if [ -f "$state/xvfb.pid" ]; then
    kill "$(cat "$state/xvfb.pid")" 2>/dev/null || true
    rm -f "$state/xvfb.pid" "$state/display"
  fi
  exit 0
fi

state=$1 dlls=$2
shift 2
mkdir -p "$state"
export WINEPREFIX=$state/prefix WINEARCH=win64
export WINEDEBUG=${WINEDEBUG:--all}
# No Mono or Gecko install prompts, no menu entries for the prefix.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d${WINEDLLOVERRIDES:+;$WINEDLLOVERRIDES}"
export WINEPATH="$dlls${WINEPATH:+;$WINEPATH}"
# Wine makes Unix file names in the character set of the locale it starts
# in, and without a UTF-8 one (a bare root or a CI job may set no LANG at
# all) a Windows name outside ASCII cannot be made on disk. The programs'
# file names are Unicode, so Wine always runs in a UTF-8 locale.
case "${LC_ALL:-${LC_CTYPE:-${LANG:-}}}" in
  *.UTF-8 | *.utf8 | *.utf-8 | *.UTF8) ;;
  *)
    unset LC_ALL LC_CTYPE
    export LANG=C.UTF-8
    ;;
esac

{
  # One display and one prefix set-up for all the programs ctest runs at once.
  flock 9
  if ! { [ -f "$state/xvfb.pid" ] && kill -0 "$(cat "$state/xvfb.pid")" 2>/dev/null && [ -s "$state/display" ]; }; then
    rm -f "$state/display"
    setsid Xvfb -displayfd 8 -nolisten tcp -screen 0 1280x1024x24 8>"$state/display" 9>&- </dev/null >"$state/xvfb.log" 2>&1 &
    echo $! > "$state/xvfb.pid"
    for _ in $(seq 100); do [ -s "$state/display" ] && break; sleep 0.1; done
    [ -s "$state/display" ] || { echo "wine-run: Xvfb did not start (see $state/xvfb.log)" >&2; exit 1; }
  fi
  export DISPLAY=:$(head -n1 "$state/display")
  if [ ! -f "$state/prefix-ready" ]; then
    "$wine" wineboot --init >"$state/wineboot.log" 2>&1 9>&-
    "$wineserver" -w 9>&-
    touch "$state/prefix-ready"
  fi
  # The Wine server and the session's own programs (services.exe and the
  # device and plug-and-play services, started by the session's first
  # program) outlive the program that makes them. Made by a test program,
  # they would hold its output open, and whoever reads that output to its end
  # (ctest, and its test discovery) would wait for the session to end, not
  # for the program. So a session is made here, away from every descriptor
  # the caller has open: the server, then a program that does nothing, which
  # starts the session's services. The server lingers a while after its last
  # program; the next call after its end makes a new session.
  if ! { [ -f "$state/wineserver.pid" ] && kill -0 "$(cat "$state/wineserver.pid")" 2>/dev/null; }; then
    detached() {
      for fd in $(seq 3 255); do eval "exec $fd>&-" 2>/dev/null || true; done
      exec "$@" </dev/null >/dev/null 2>&1
    }
    ( detached setsid "$wineserver" -f -p30 ) &
    echo $! > "$state/wineserver.pid"
    ( detached "$wine" cmd /c exit ) || true
  fi
} 9>"$state/lock"

# A test program's listing of its cases (ctest asks for it before the tests
# run) is asked once more when it fails: a Wine session that is ending as a
# program starts can leave the program without a start (status 1, nothing
# printed), and ctest would then run none of that program's tests.
for argument in "$@"; do
  if [ "$argument" = --gtest_list_tests ]; then
    if "$wine" "$@"; then exit 0; fi
    echo "wine-run: the listing of $1 failed; asked once more" >&2
    exec "$wine" "$@"
  fi
done
exec "$wine" "$@"
