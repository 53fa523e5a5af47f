#!/usr/bin/env bash
# End to end: the error box that a run raises ("VR unavailable", with --vr on
# and an OpenXR runtime manifest that does not exist)
# never outlives the program, never keeps its instance lock and never holds
# back its quit signals.
#   sdl:     SDL's box is shown (it draws itself in a child process forked
#            from the program). The program is killed with SIGKILL while the
#            box is up: the box's process ends with it and the next start gets
#            the lock; in that start SIGTERM while the box is up ends the run
#            with 0, and the message goes to standard error.
#   toolkit: run on an X server without the core fonts (with_xvfb.sh
#            --font-path on an empty folder), where SDL's box fails: the GTK
#            box shows the message instead; closed with OK, the game goes on;
#            in a second start SIGTERM while that box is up ends the run with 0.
# Usage (on an X server, e.g. through tests/support/with_xvfb.sh): program_error_box_test.sh <kelvane-recompiled> <cartridge image> <work folder> sdl|toolkit
set -u
program=$1; rom=$2; work=$3; mode=$4
. "$(dirname "$0")/../../support/program_driver.sh"
rm -rf "$work"; mkdir -p "$work/runtime"
export QOVA_PROFILE_DIR="$work/profile"
export XDG_RUNTIME_DIR="$work/runtime"
export SDL_AUDIODRIVER=dummy
export LIBGL_ALWAYS_SOFTWARE=1
export XR_RUNTIME_JSON="$work/no-such-runtime.json"
message="VR unavailable: extension count failed: -51"

# The box's window: titled like the game window, but SDL's box has no class
# and GTK's carries the toolkit's capitalised program class.
box_window() {  # sdl | toolkit
  local class='()'
  [ "$1" = toolkit ] && class='("kelvane-recompiled" "Kelvane-recompiled")'
  xwininfo -root -tree 2>/dev/null | awk -v want="\"Kelvane Recompiled\": $class" \
    'index($0, want) { print $1; exit }'
}

wait_for_box() {  # sdl | toolkit
  box=""
  for _ in $(seq 1 300); do
    box=$(box_window "$1")
    [ -n "$box" ] && return 0
    kill -0 "$pid" 2>/dev/null || fail "the program ended before its $1 box appeared"
    sleep 0.1
  done
  fail "no $1 box appeared"
}

# True while process $1 exists and has not ended (a zombie has ended).
running() {
  local state
  state=$(awk '{ print $3 }' "/proc/$1/stat" 2>/dev/null) || return 1
  [ -n "$state" ] && [ "$state" != Z ]
}

start_to_box() {  # sdl | toolkit
  kv_start_program --rom "$rom" --controller-no-pak --vr on
  kv_wait_for_setup_window
  kv_press_play
  wait_for_box "$1"
}

# Ends the program with SIGTERM while its box is up: exit code 0, the box
# gone and the message on standard error instead.
terminate_with_box_up() {
  kill -TERM "$pid"
  wait "$pid"
  local status=$?
  pid=""
  [ "$status" -eq 0 ] || fail "SIGTERM with the box up: the program ended with $status"
  [ -z "$(box_window sdl)$(box_window toolkit)" ] || fail "a box is still shown after the program ended"
  grep -qxF "Kelvane Recompiled: $message" "$work/program.log" || fail "the message did not reach standard error"
}

case "$mode" in
  sdl)
    start_to_box sdl
    children=$(cat /proc/"$pid"/task/*/children 2>/dev/null)
    [ -n "$children" ] || fail "SDL's box has no process of its own"
    kill -KILL "$pid"
    wait "$pid" 2>/dev/null
    pid=""
    for child in $children; do
      for _ in $(seq 1 100); do running "$child" || break; sleep 0.1; done
      running "$child" && { kill -KILL "$child"; fail "the box's process $child outlived the program"; }
    done
    [ -z "$(box_window sdl)" ] || fail "the box is still shown after the program was killed"
    # The next start is not told that Kelvane is already running.
    start_to_box sdl
    terminate_with_box_up
    echo "the box ended with the killed program, and SIGTERM ended the run while it was up"
    ;;
  toolkit)
    start_to_box toolkit
    [ -z "$(box_window sdl)" ] || fail "SDL's box was shown without the core fonts"
    kv_focus "$box"
    xdotool key Return
    for _ in $(seq 1 100); do [ -z "$(box_window toolkit)" ] && break; sleep 0.1; done
    [ -z "$(box_window toolkit)" ] || fail "the toolkit box did not close on OK"
    sleep 1
    kill -0 "$pid" 2>/dev/null || fail "the run ended when the box was closed"
    kv_stop_program
    grep -qF "$message" "$work/program.log" && fail "the message went to standard error although the box showed it"
    start_to_box toolkit
    terminate_with_box_up
    echo "without the core fonts the toolkit box showed the message, and SIGTERM ended the run while it was up"
    ;;
  *) echo "unknown mode $mode"; exit 2 ;;
esac
