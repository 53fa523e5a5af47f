#!/usr/bin/env bash
# Starts the program on the test cartridge on the current X server, presses
# Play, and once the game window shows writes the program's process id to
# <work folder>/pid; then waits for the program and exits with its status.
# The benchmark measures the program from outside and ends it with SIGTERM.
# Usage: drive_program.sh <kelvane-recompiled> <cartridge image> <work folder> <support folder>
set -u
program=$1; rom=$2; work=$3
. "$4/program_driver.sh"
rm -rf "$work"; mkdir -p "$work"
export QOVA_PROFILE_DIR="$work/profile"
export SDL_AUDIODRIVER=dummy
trap '[ -n "${pid:-}" ] && kill -TERM "$pid" 2>/dev/null' TERM INT

kv_start_program --rom "$rom" --controller-no-pak
kv_wait_for_setup_window
kv_press_play
kv_wait_for_game_window
echo "$pid" > "$work/pid.tmp" && mv "$work/pid.tmp" "$work/pid"
wait "$pid"
status=$?
[ "$status" -eq 0 ] || cat "$work/program.log" >&2
exit "$status"
