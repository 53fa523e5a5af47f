#!/usr/bin/env bash
# End to end: the program runs the test cartridge under Xvfb with one mod in
# its profile, and the game window, captured after a few seconds of play,
# must show what the reference image does:
#   colour   the offline colour mod (a shared library built from C) replaces
#            the cartridge's triangle colour function; its stored option
#            "colour" picks the moving triangle's light colour;
#   texture  a BPS patch mod changes the cartridge's texture;
#   live     a live mod built from C (its package the last argument): its
#            return hook on the game's scene mover moves the scene up by its
#            stored option "shift" (4, 12 rows of the window), and its
#            replacement of the colour function lights the triangle blue.
# The moving triangle sweeps sideways with the frame count through a band of
# rows that holds nothing else, so that band of the capture is first shifted
# to put the triangle where the reference has it. Pixels further than 10%
# from the reference may make up at most 0.5% of the window: the mods change
# the moving triangle's colours, which cover about 4% of it, while its edges
# and those of its texture squares fall a pixel either way from one frame
# position to the next (up to about 0.12% of the window). The capture
# stays in the work folder as game-window.png, the aligned one as aligned.png
# and the differing pixels as difference.png.
# Usage (on an X server, e.g. through tests/support/with_xvfb.sh):
#   program_mod_picture_test.sh <kelvane-recompiled> <cartridge image> <work folder> <reference png> <make_program_mods> colour|texture|live [<package>]
# With KV_UPDATE_REFERENCE=1 the capture replaces the reference instead.
set -u
program=$1; rom=$2; work=$3; reference=$4; make_mods=$5; mode=$6; package=${7:-}
. "$(dirname "$0")/../../support/program_driver.sh"
rm -rf "$work"; mkdir -p "$work"
export QOVA_PROFILE_DIR="$work/profile"
export SDL_AUDIODRIVER=dummy
export LIBGL_ALWAYS_SOFTWARE=1
capture="$work/game-window.png"
runtime="$QOVA_PROFILE_DIR/user-data/runtime"

case "$mode" in
  # 0x30CF3000 + the helper library's 0x10000: light colour 0x30D030 (green).
  colour)  "$make_mods" colour "$runtime/mods" "$runtime/mod_config" 818884608 ;;
  texture) "$make_mods" texture "$runtime/mods" "$rom" ;;
  live)    "$make_mods" live "$package" "$runtime/mods" "$runtime/mod_config" 4 ;;
  *) fail "unknown mode $mode" ;;
esac || fail "the mod could not be made"

kv_start_program --rom "$rom" --controller-no-pak
kv_wait_for_setup_window
kv_press_play
kv_wait_for_game_window
sleep 3              # the game runs with the mod: frames are decoded and presented
import -window "$game" "$capture" || fail "the game window could not be captured"
kv_stop_program

kv_compare_with_reference "$capture" "$reference" 200
echo "the game window shows the test cartridge's scene with the $mode mod"
