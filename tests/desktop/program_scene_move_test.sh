#!/usr/bin/env bash
# End to end: the program runs the test cartridge under Xvfb; in gameplay the
# test holds the Up arrow in the game window through XTest (xdotool keydown).
# The default bindings make the arrow keys the console's control stick, the
# test cartridge reads the stick through the joybus and moves its triangle up
# by the stick's y, so the lit triangle must be drawn higher while the key is
# held than before. The triangle's sideways motion follows the frame count,
# so only the bottom edge of the scene is compared: at rest it is the moving
# triangle's, which lies below the scene's still triangles.
# Usage (on an X server, e.g. through tests/support/with_xvfb.sh): program_scene_move_test.sh <kelvane-recompiled> <cartridge image> <work folder>
set -u
program=$1; rom=$2; work=$3
. "$(dirname "$0")/../support/program_driver.sh"
rm -rf "$work"; mkdir -p "$work"
export QOVA_PROFILE_DIR="$work/profile"
export SDL_AUDIODRIVER=dummy

# The bottom edge (in window pixels) of what is not background in a capture.
scene_bottom() {
  local box
  box=$(convert "$1" -fuzz 10% -trim -format '%h %Y' info: 2>/dev/null) || return 1
  local h=${box% *} y=${box#* }
  y=${y#+}
  echo $((y + h))
}

kv_start_program --rom "$rom" --controller-no-pak
kv_wait_for_setup_window
kv_press_play
kv_wait_for_game_window
sleep 2   # the cartridge boots and enters its level

import -window "$game" "$work/at-rest.png" || fail "the game window could not be captured"
xdotool keydown Up
sleep 1
import -window "$game" "$work/stick-up.png" || fail "the game window could not be captured"
xdotool keyup Up

kv_stop_program
rest=$(scene_bottom "$work/at-rest.png") || fail "no scene in the capture at rest"
up=$(scene_bottom "$work/stick-up.png") || fail "no scene in the capture with Up held"
echo "triangle bottom edge: $rest px at rest, $up px with Up held (captures in $work)"
# Full stick up lifts the triangle by a third of the window height or more;
# half of that is well clear of any noise.
height=$(identify -format '%h' "$work/at-rest.png")
[ $((rest - up)) -ge $((height / 6)) ] || fail "holding Up did not move the scene up"
echo "holding Up moved the test cartridge's scene up"
