#!/usr/bin/env bash
# End to end: the program runs the test cartridge under Xvfb with a Controller
# Pak. The setup window creates a blank pak and starts the game; in gameplay
# the test holds Tab in the game window through XTest (xdotool keydown). The
# default bindings make Tab the WEAPON WHEEL action, the console's A button,
# and the test cartridge writes its pak counter while A is held: the pak file
# must change and still be exactly 32,768 bytes. Without a key held it must
# stay as it was. The player then quits by closing the game window, and the
# program must end with 0 (in the sanitizer build: with no report either).
# Usage (on an X server, e.g. through tests/support/with_xvfb.sh):
#   program_pak_button_test.sh <kelvane-recompiled> <cartridge image> <work folder> <kv-close-window>
set -u
program=$1; rom=$2; work=$3; close_window=$4
. "$(dirname "$0")/../support/program_driver.sh"
rm -rf "$work"; mkdir -p "$work"
export QOVA_PROFILE_DIR="$work/profile"
export SDL_AUDIODRIVER=dummy
pak="$work/controller.pak"
size_of() { stat -c %s "$1"; }
digest_of() { sha256sum "$1" | cut -d' ' -f1; }

kv_start_program --rom "$rom" --controller-pak "$pak"
kv_wait_for_setup_window

# Create Pak (the button at 282,403, 112 x 36 in the setup window), then Play.
xdotool mousemove --window "$setup" 338 421 click 1
for _ in $(seq 1 100); do [ -f "$pak" ] && break; sleep 0.1; done
[ -f "$pak" ] || fail "Create Pak wrote no pak file"
[ "$(size_of "$pak")" -eq 32768 ] || fail "the new pak is $(size_of "$pak") bytes"
kv_press_play
kv_wait_for_game_window
sleep 2   # the cartridge boots, reads its pak and enters its level

before=$(digest_of "$pak")
sleep 1
[ "$(digest_of "$pak")" = "$before" ] || fail "the pak changed with no button held"

xdotool keydown Tab
# Held until the counter is written (up to 30 s: a sanitizer build is slow).
for _ in $(seq 1 150); do
  [ "$(digest_of "$pak")" != "$before" ] && break
  sleep 0.2
done
xdotool keyup Tab
sleep 0.5
after=$(digest_of "$pak")
size=$(size_of "$pak")

kv_quit_program "$close_window"
[ "$after" != "$before" ] || fail "holding Tab (A) did not write the pak"
[ "$size" -eq 32768 ] || fail "the pak is $size bytes after the writes"
echo "holding Tab wrote the pak counter; the pak is still 32768 bytes; closing the window ended the run with 0"
