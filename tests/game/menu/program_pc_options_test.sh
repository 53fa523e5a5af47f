#!/usr/bin/env bash
# End to end: the program runs the test cartridge under Xvfb; keys reach it
# through XTest (xdotool). In play, Return (Start) opens the pause menu; in
# the menu the arrow keys move the focus, Return is A and R is B. The test
# opens PC OPTIONS, chooses DISPLAY OPTIONS and RESOLUTION once: the game
# window must become 1280x720 and the options file hold windowSizePreset 1.
# Then KEYBOARD SETUP, FIRE, PRIMARY, and F: the options file must bind FIRE's
# primary keyboard code to 9. On the way the game window is read back as a
# person reads it (menu_text.py, the program's font): the pause menu must show
# every row with the focus mark on the grafted PC OPTIONS, and PC OPTIONS its
# six rows with the mark on the row the focus stayed on. Screenshots of each
# step stay in the work folder.
# Usage (on an X server, e.g. through tests/support/with_xvfb.sh):
#   program_pc_options_test.sh <kelvane-recompiled> <cartridge image> <work folder> <kv-close-window>
#     <testcart_layout.h> <label_font.h>
set -u
program=$1; rom=$2; work=$3; close_window=$4; layout=$5; font=$6
. "$(dirname "$0")/../../support/program_driver.sh"
rm -rf "$work"; mkdir -p "$work"
export QOVA_PROFILE_DIR="$work/profile"
export SDL_AUDIODRIVER=dummy
options="$work/profile/user-data/port-options.json"

# One key, held long enough for a frame's controller read to see it, then
# released long enough for the next to see the release. The game reads its
# controller once a frame, and on a machine with more runnable threads than
# cores its frames come further apart, so the holds grow with the load
# (the menus act on presses only: a longer hold changes nothing else).
cores=$(nproc)
hold() {  # seconds when the machine is quiet
  awk -v cores="$cores" -v t="$1" '{ s = $1 / cores; if (s < 1) s = 1; if (s > 5) s = 5; print t * s }' /proc/loadavg
}
tap() {
  xdotool keydown "$1"; sleep "$(hold 0.25)"; xdotool keyup "$1"; sleep "$(hold 0.35)"
}
shot=0
screenshot() {  # name
  shot=$((shot + 1))
  command -v import >/dev/null && import -window root "$work/$(printf %02d "$shot")-$1.png" 2>/dev/null || true
}
# The menu rows the game window shows, one a line (the capture stays as
# <name>.png in the work folder).
menu_rows() {  # name
  import -window "$game" "$work/$1.png" 2>/dev/null && convert "$work/$1.png" "$work/$1.ppm" 2>/dev/null \
    && python3 "$(dirname "$0")/menu_text.py" "$work/$1.ppm" "$layout" "$font"
}
# Up to 20 s by the clock, as the frame with the last key's effect may
# come late on a busy machine.
expect_rows() {  # name, the rows wanted, one a line
  local seen end=$((SECONDS + 20))
  while :; do
    seen=$(menu_rows "$1")
    [ "$seen" = "$2" ] && return 0
    [ "$SECONDS" -lt "$end" ] || break
    sleep 0.5
  done
  fail "the $1 capture reads
$seen
and not
$2"
}
json_value() {  # key
  python3 -c 'import json,sys; print(json.load(open(sys.argv[1])).get(sys.argv[2], ""))' "$options" "$1" 2>/dev/null
}
# Up to 20 s by the clock: on a busy machine each read (a Python start) can
# itself take seconds.
wait_for_value() {  # key, wanted
  local end=$((SECONDS + 20))
  while [ "$SECONDS" -lt "$end" ]; do
    [ "$(json_value "$1")" = "$2" ] && return 0
    sleep 0.2
  done
  [ "$(json_value "$1")" = "$2" ]
}

kv_start_program --rom "$rom" --controller-no-pak
kv_wait_for_setup_window
kv_press_play
kv_wait_for_game_window
sleep "$(hold 3)"   # the cartridge boots and enters its level
screenshot play

tap Return                      # Start: the pause menu
for _ in 1 2 3 4 5 6; do tap Down; done
expect_rows pause-menu "RESUME
OPTIONS
CONTROLS
MUSIC
SUBTITLES
LOAD
> PC OPTIONS
CHEATS
MAP
QUIT"
tap Return                      # PC OPTIONS (the focus is on its row 3)
screenshot pc-options
expect_rows pc-options-root "DISPLAY OPTIONS
CONTROLS
INPUT DEVICES
> MODELS: CALIBRATED
VR
BACK"
for _ in 1 2 3; do tap Up; done
tap Return                      # DISPLAY OPTIONS
tap Return                      # RESOLUTION: 960X720 -> 1280X720
wait_for_value windowSizePreset 1 || fail "windowSizePreset is '$(json_value windowSizePreset)', not 1"
size=""
for _ in $(seq 1 50); do
  size=$(xdotool getwindowgeometry "$game" 2>/dev/null | sed -n 's/.*Geometry: //p')
  [ "$size" = "1280x720" ] && break
  sleep 0.2
done
screenshot resolution
[ "$size" = "1280x720" ] || fail "the game window is '$size', not 1280x720"

tap r                           # B: back to the first page (focus on row 0)
tap Down
tap Return                      # CONTROLS
for _ in 1 2 3; do tap Down; done
tap Return                      # KEYBOARD SETUP (the focus stays on row 4)
for _ in 1 2 3 4; do tap Up; done
tap Return                      # FIRE
tap Down
tap Return                      # PRIMARY: the capture waits for the release, then a key
sleep "$(hold 0.5)"
screenshot capture
tap f
wait_for_value keyBind8Primary 9 || fail "FIRE's primary key is '$(json_value keyBind8Primary)', not 9 (F)"
screenshot bound

kv_quit_program "$close_window"
echo "RESOLUTION made the window 1280x720 with windowSizePreset 1; FIRE PRIMARY took F (code 9)"
