#!/usr/bin/env bash
# End to end: the program plays the test cartridge under Xvfb with the local
# controls sample and the presentation trace switched on. A reader in Python
# (standard library only) finds the shared-memory block while the game runs;
# the trace lines are in the program's output; once the run has ended the
# block's name is gone. The test cartridge's player gives the presented frames
# their late pose.
# Usage (on an X server): program_local_sample_test.sh <kelvane-recompiled> <cartridge image> <work folder> <reader.py>
set -u
program=$1; rom=$2; work=$3; reader=$4
. "$(dirname "$0")/../support/program_driver.sh"
rm -rf "$work"; mkdir -p "$work"
export QOVA_PROFILE_DIR="$work/profile"
export SDL_AUDIODRIVER=dummy
export LIBGL_ALWAYS_SOFTWARE=1
export QOVA_LOCAL_STATE_SAMPLE=1
export QOVA_LOCAL_PRESENTATION_TRACE=1

kv_start_program --rom "$rom" --controller-no-pak
kv_wait_for_setup_window
kv_press_play
kv_wait_for_game_window
block=/dev/shm/QOVA_Kelvane_LocalControls_$pid
python3 "$reader" "$pid" 3.5 > "$work/reader.log" 2>&1 || { cat "$work/reader.log"; fail "the reader refused the block"; }
cat "$work/reader.log"
kv_stop_program
grep -q "^KV_LOCAL_PRESENT generation=[0-9]* input=[0-9]* player=[0-9]* valid=[01] " "$work/program.log" \
  || fail "no KV_LOCAL_PRESENT line"
# The test cartridge's player hooks publish the player's view with each
# frame, so the desktop predicts the frame's late pose.
grep -q "^KV_LOCAL_PRESENT generation=[1-9][0-9]* input=[0-9]* player=[1-9][0-9]* valid=1 " "$work/program.log" \
  || fail "no KV_LOCAL_PRESENT line with a late pose"
[ -e "$block" ] && fail "the block $block is still there after the run"
echo "PASS"
