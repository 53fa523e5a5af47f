#!/usr/bin/env bash
# End to end: the program runs the test cartridge under Xvfb and the test
# holds the look-right key (the Right arrow) in the game window through XTest.
# The cartridge draws its world (a red pillar ahead of the player) into a
# strip at the top of the frame through the player's view matrix, so turning
# the player right moves the pillar left. In the modern input profile the
# player hooks turn the player; with inputProfile 1 in port-options.json (the
# classic profile) the game's own, slower stick turning does. Both must move
# the pillar left. The captures stay in the work folder.
# Usage (on an X server, e.g. through tests/support/with_xvfb.sh): program_look_turn_test.sh <kelvane-recompiled> <cartridge image> <work folder>
set -u
program=$1; rom=$2; work=$3
. "$(dirname "$0")/../support/program_driver.sh"
rm -rf "$work"; mkdir -p "$work"
export SDL_AUDIODRIVER=dummy

# The centre column (window pixels) of the red pillar in the top strip.
pillar_centre() {
  local box
  box=$(convert "$1" -crop x24+0+0 +repage -fuzz 25% -fill white -opaque '#FF0000' \
          -fill black +opaque white -trim -format '%w %X' info: 2>/dev/null) || return 1
  set -- $box
  [ "$1" -gt 1 ] || return 1
  echo $(( ${2#+} + $1 / 2 ))
}

# One run: the pillar's centre at rest and with the key held for a second.
turn_run() {  # name
  export QOVA_PROFILE_DIR="$work/$1/profile"
  kv_start_program --rom "$rom" --controller-no-pak
  kv_wait_for_setup_window
  kv_press_play
  kv_wait_for_game_window
  sleep 2   # the cartridge boots and enters its level
  import -window "$game" "$work/$1-at-rest.png" || fail "the game window could not be captured"
  xdotool keydown Right
  sleep 1
  import -window "$game" "$work/$1-right-held.png" || fail "the game window could not be captured"
  xdotool keyup Right
  kv_stop_program
  local rest held
  rest=$(pillar_centre "$work/$1-at-rest.png") || fail "$1: no pillar in the capture at rest"
  held=$(pillar_centre "$work/$1-right-held.png") || fail "$1: no pillar in the capture with Right held"
  echo "$1: pillar centre at $rest px at rest, $held px with Right held"
  [ $((rest - held)) -ge 20 ] || fail "$1: holding Right did not turn the player right"
  shift_px=$((rest - held))
}

mkdir -p "$work/modern/profile" "$work/classic/profile/user-data"
turn_run modern
modern=$shift_px
printf '{"inputProfile": 1}\n' > "$work/classic/profile/user-data/port-options.json"
turn_run classic
echo "the look-right key turned the player: $modern px (hooks), $shift_px px (the game's own turning); captures in $work"
