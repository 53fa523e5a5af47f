#!/usr/bin/env bash
# End to end: the program runs the test cartridge under Xvfb, and the game
# window, captured after a few seconds of play, must show the cartridge's
# scene as the reference image does. The scene moves with the frame count, so
# the comparison is by coarse features: the window's size, its background
# colour (the most frequent colour) and the share of the window that is not
# background. The capture stays in the work folder as game-window.png.
# Usage (on an X server, e.g. through tests/support/with_xvfb.sh): program_picture_test.sh <kelvane-recompiled> <cartridge image> <work folder> <reference png>
# With KV_UPDATE_REFERENCE=1 the capture replaces the reference instead.
set -u
program=$1; rom=$2; work=$3; reference=$4
. "$(dirname "$0")/../support/program_driver.sh"
rm -rf "$work"; mkdir -p "$work"
export QOVA_PROFILE_DIR="$work/profile"
export SDL_AUDIODRIVER=dummy
export LIBGL_ALWAYS_SOFTWARE=1
capture="$work/game-window.png"

kv_start_program --rom "$rom" --controller-no-pak
kv_wait_for_setup_window
kv_press_play
kv_wait_for_game_window
sleep 3              # the game runs: frames are decoded and presented
import -window "$game" "$capture" || fail "the game window could not be captured"
kv_stop_program

if [ "${KV_UPDATE_REFERENCE:-}" = "1" ]; then
  cp "$capture" "$reference" && echo "reference image written: $reference"
  exit $?
fi
[ -f "$reference" ] || fail "no reference image at $reference (record one with KV_UPDATE_REFERENCE=1)"

# The features of one image: width, height, background colour, and the
# share of pixels further than 10% from the background.
features() {
  local image=$1 size background differing total
  size=$(identify -format "%w %h" "$image") || return 1
  background=$(convert "$image" -format %c histogram:info:- | sort -rn | head -1 | grep -o "#[0-9A-Fa-f]\{6\}")
  differing=$(convert "$image" \( +clone -fill "$background" -colorize 100 \) -alpha off -metric AE -fuzz 10% \
              -compare -format "%[distortion]" info:)
  set -- $size
  total=$(( $1 * $2 ))
  awk -v w="$1" -v h="$2" -v b="$background" -v d="$differing" -v t="$total" \
    'BEGIN { printf "%d %d %s %.4f\n", w, h, b, d / t }'
}
read -r width height background share < <(features "$capture") || fail "the capture could not be read"
read -r ref_width ref_height ref_background ref_share < <(features "$reference") || fail "the reference could not be read"
echo "capture:   ${width}x${height}, background $background, scene share $share"
echo "reference: ${ref_width}x${ref_height}, background $ref_background, scene share $ref_share"

[ "$width" = "$ref_width" ] && [ "$height" = "$ref_height" ] || fail "window size ${width}x${height}, expected ${ref_width}x${ref_height}"
close_colour() {  # two #RRGGBB colours within 10% per channel
  local i d
  for i in 1 3 5; do
    d=$(( 16#${1:$i:2} - 16#${2:$i:2} ))
    [ "${d#-}" -le 26 ] || return 1
  done
}
close_colour "$background" "$ref_background" || fail "background $background, expected $ref_background"
# The scene's share of the window may move by a third of the reference's and
# must be there at all: a black or background-only window fails.
awk -v s="$share" -v r="$ref_share" 'BEGIN { exit !(s > 0.001 && s >= r * 2 / 3 - 0.002 && s <= r * 4 / 3 + 0.002) }' \
  || fail "the scene covers $share of the window, expected about $ref_share"
echo "the game window shows the test cartridge's scene"
