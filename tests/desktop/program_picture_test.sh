#!/usr/bin/env bash
# End to end: the program runs the test cartridge under Xvfb, and the game
# window, captured after a few seconds of play, must show the cartridge's
# scene as the reference image does, pixel by pixel. The scene's still part
# (an overlapping pair of triangles drawn with the depth test, and a culled
# one that must not show) is compared as it is. Its moving triangle sweeps
# sideways with the frame count through a band of rows that holds nothing
# else, so that band of the capture is first shifted to put the triangle
# where the reference has it. Pixels further than 10% from the reference may
# make up at most 0.1% of the window: the smallest fault the scene can show
# (the pair's overlap drawn in the wrong depth order) is several times that.
# In the band only differing areas at least 3 pixels across count: the
# triangle lies at a sub-pixel offset from the reference's, so lines a pixel
# or two wide along its edges differ wherever the capture caught it.
# The capture stays in the work folder as game-window.png, the aligned one as
# aligned.png and the differing pixels as difference.png.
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

kv_compare_with_reference "$capture" "$reference" 1000
echo "the game window shows the test cartridge's scene"
