#!/usr/bin/env bash
# Runs a Windows program under Wine in the place of a Linux one, so that a
# script written for the Linux build, which runs "$program" arguments... and
# drives its windows through the X server, runs the Windows program unchanged.
#
#   wine_program.sh --with <state folder> <DLL folder> <program.exe> <command> [arguments...]
#     runs <command> (the script) with DISPLAY set to the Wine prefix's own Xvfb
#     display (tools/windows/wine-run.sh makes the prefix and the display under
#     <state folder> when they are missing, and reuses them), and with this
#     script standing for <program.exe>: give the script this script's own
#     path where it takes the program's.
#   wine_program.sh [arguments...]
#     (as the script runs it) runs <program.exe> under that prefix with these
#     arguments; the DLLs it loads are looked for beside it and then in
#     <DLL folder>. The environment passes to the program as it stands (Wine
#     hands it over), standard input and output are the caller's, and the
#     exit code is the program's. The process this starts becomes the
#     program's own, so a signal sent to it reaches the program.
# Under Wine the program's windows are X windows on that display, and a Unix
# path (/...) names the same file to it as to the script: it is a path on the
# drive of the folder it starts in, which Wine maps to the root folder.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
wine_run=$here/../../tools/windows/wine-run.sh

if [ "${1:-}" = --with ]; then
  [ $# -ge 5 ] || { echo "usage: wine_program.sh --with <state folder> <DLL folder> <program.exe> <command> [arguments...]" >&2; exit 2; }
  export KV_WINE_PROGRAM_STATE=$2 KV_WINE_PROGRAM_DLLS=$3 KV_WINE_PROGRAM_EXE=$4
  shift 4
  # The prefix and its display, made (or found running) by a program that
  # does nothing.
  "$wine_run" "$KV_WINE_PROGRAM_STATE" "$KV_WINE_PROGRAM_DLLS" cmd /c exit
  DISPLAY=:$(head -n1 "$KV_WINE_PROGRAM_STATE/display")
  export DISPLAY
  exec "$@"
fi

if [ -z "${KV_WINE_PROGRAM_EXE:-}" ]; then
  echo "wine_program.sh: run it through wine_program.sh --with, which names the program" >&2
  exit 2
fi
exec "$wine_run" "$KV_WINE_PROGRAM_STATE" "$KV_WINE_PROGRAM_DLLS" "$KV_WINE_PROGRAM_EXE" "$@"
