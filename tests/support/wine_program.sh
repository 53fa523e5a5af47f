#!/usr/bin/env bash
# A Windows program of the package run under Wine as the Linux end-to-end
# scripts run a Linux program: they start it, find its windows on the X
# server, stop it with SIGTERM or SIGINT and read its exit code.
#
#   wine_program.sh run <state folder> <package zip> <unpack folder> <program in the package> [arguments...]
#       Unpacks the zip into <unpack folder> (again only when the zip is newer
#       than the last unpacking), then runs the program from there through
#       tools/windows/wine-run.sh in the Wine prefix and on the Xvfb display of
#       <state folder>. The DLLs come from the package alone, as for a player.
#   wine_program.sh exe <state folder> <DLL folder> <program.exe> [arguments...]
#       Runs a program of the build as it stands (a tool, a test's own
#       program), with <DLL folder> on Wine's library path.
#   wine_program.sh display <state folder> <command> [arguments...]
#       Runs a Linux command (a test script, xdotool) on that same display,
#       starting the display and the prefix first if they are not up.
#
# What the program is given:
# - each argument that is an absolute Linux path, alone or after `--name=`,
#   becomes the same file's Windows path (Z: is the prefix's drive for /);
# - the environment as it stands, with the variables named in
#   KV_WINE_PATH_VARIABLES (default: QOVA_PROFILE_DIR XR_RUNTIME_JSON) turned
#   into Windows paths the same way, and those in KV_WINE_PATH_LIST_VARIABLES
#   (default: XR_API_LAYER_PATH) as lists of paths (':' becomes ';');
#   everything else (SDL_AUDIODRIVER, ...) passes through as it is.
# How it ends: SIGTERM and SIGINT to this script reach the program as the
# console's Ctrl+C (Wine makes SIGINT that), the request a Windows program
# gets to end its run; the script then waits and exits with the program's
# exit code (its low 8 bits, as Wine gives it), or 128 + the signal when the
# program's process was killed.
# The Windows build makes `kelvane-recompiled-wine` of this (tests/CMakeLists.txt:
# the package's program, the end-to-end runs' own state folder wine-play),
# and kv_wine_program (wine_program.cmake) a wrapper for any program target
# of the build in the build's own prefix.
set -u
here=$(cd "$(dirname "$0")" && pwd)
wine_run=$here/../../tools/windows/wine-run.sh

# /a/b -> Z:\a\b; anything else as it is.
windows_path() {
  case "$1" in
    /*) local p=${1//\//\\}; printf 'Z:%s' "$p" ;;
    *) printf '%s' "$1" ;;
  esac
}

windows_argument() {
  case "$1" in
    /*) windows_path "$1" ;;
    --*=/*) printf '%s=' "${1%%=*}"; windows_path "${1#*=}" ;;
    *) printf '%s' "$1" ;;
  esac
}

# Starts the state folder's display and prefix (a program that does nothing)
# and prints the display's number.
bring_up() {  # state folder
  "$wine_run" "$1" "$1" cmd /c exit >/dev/null 2>&1 || { echo "wine_program: Wine did not start in $1" >&2; return 1; }
  head -n1 "$1/display"
}

case "${1:-}" in
  display)
    [ $# -ge 3 ] || { echo "usage: wine_program.sh display <state folder> <command> [arguments...]" >&2; exit 2; }
    state=$2; shift 2
    number=$(bring_up "$state") || exit 1
    DISPLAY=:$number exec "$@"
    ;;
  run)
    [ $# -ge 5 ] || { echo "usage: wine_program.sh run <state folder> <package zip> <unpack folder> <program> [arguments...]" >&2; exit 2; }
    state=$2 zip=$3 folder=$4 program=$5; shift 5
    ;;
  exe)
    [ $# -ge 4 ] || { echo "usage: wine_program.sh exe <state folder> <DLL folder> <program.exe> [arguments...]" >&2; exit 2; }
    state=$2 dlls=$3 exe=$4; shift 4
    ;;
  *)
    echo "usage: wine_program.sh run|exe|display ... (see the file's head)" >&2
    exit 2
    ;;
esac

# A package is unpacked once per zip: runs started at once share the folder.
if [ -n "${zip:-}" ]; then
  mkdir -p "$folder"
  {
    flock 9
    if [ ! -f "$folder/.unpacked" ] || [ "$zip" -nt "$folder/.unpacked" ]; then
      find "$folder" -mindepth 1 -maxdepth 1 ! -name .lock -exec rm -rf {} + &&
        python3 -m zipfile -e "$zip" "$folder" && touch "$folder/.unpacked" ||
        { echo "wine_program: $zip could not be unpacked into $folder" >&2; exit 1; }
    fi
  } 9>"$folder/.lock"
  exe=$folder/$program
  [ -f "$exe" ] || { echo "wine_program: the package holds no $program" >&2; exit 1; }
  dlls=$(dirname "$exe")
fi

for name in ${KV_WINE_PATH_VARIABLES-QOVA_PROFILE_DIR XR_RUNTIME_JSON}; do
  [ -n "${!name:-}" ] && export "$name=$(windows_path "${!name}")"
done
for name in ${KV_WINE_PATH_LIST_VARIABLES-XR_API_LAYER_PATH}; do
  if [ -n "${!name:-}" ]; then
    IFS=: read -r -a parts <<< "${!name}"
    list=""
    for part in "${parts[@]}"; do list+="${list:+;}$(windows_path "$part")"; done
    export "$name=$list"
  fi
done
arguments=()
for argument in "$@"; do arguments+=("$(windows_argument "$argument")"); done

# wine-run.sh ends in an exec of Wine, so the child is the program's own
# process once it runs.
"$wine_run" "$state" "$dlls" "$exe" "${arguments[@]}" &
child=$!
signalled=0
ask_to_end() { signalled=1; kill -INT "$child" 2>/dev/null; }
trap ask_to_end TERM INT
# A trapped signal ends `wait` early: wait again until the program has ended.
while :; do
  signalled=0
  wait "$child"
  status=$?
  [ "$signalled" = 1 ] || break
done
exit "$status"
