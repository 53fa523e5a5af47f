#!/usr/bin/env bash
# End to end in VR: the program runs the test cartridge with --vr on against
# the OpenXR test runtime (through the real loader, with the validation layer
# on). Two runs with a Controller Pak: in the first the Touch controllers
# rest; in the second the runtime holds the left stick up and the right A
# button (in the menu mapping, the console's stick and A). Both eyes must show
# the cartridge's scene, the held stick must move it, the held A must write
# the pak (the resting run must not), every run must end with 0 when the
# window is closed, and the layer must report nothing.
# Usage (on an X server): program_vr_test.sh <kelvane-recompiled> <cartridge image> <work folder>
#   <kv-close-window> <runtime manifest>
set -u
program=$1; rom=$2; work=$3; close_window=$4; manifest=$5
. "$(dirname "$0")/../support/program_driver.sh"
rm -rf "$work"; mkdir -p "$work"
export QOVA_PROFILE_DIR="$work/profile"
export SDL_AUDIODRIVER=dummy
export LIBGL_ALWAYS_SOFTWARE=1
kv_use_xr_test_runtime "$manifest"
digest_of() { sha256sum "$1" | cut -d' ' -f1; }

# The non-black pixels of a binary PPM (P6) eye image.
lit_pixels() {
  python3 - "$1" <<'PY'
import sys
data = open(sys.argv[1], 'rb').read()
parts = data.split(b'\n', 3)
print(sum(1 for i in range(0, len(parts[3]), 3) if parts[3][i:i + 3] != b'\0\0\0'))
PY
}

run_vr() {  # name, runtime script text
  local name=$1 out="$work/$1"
  mkdir -p "$out"
  printf '%s\n' "$2" > "$out/script.txt"
  export KV_XR_TEST_SCRIPT="$out/script.txt" KV_XR_TEST_OUTPUT="$out"
  export XR_CORE_VALIDATION_FILE_NAME="$out/validation.txt"
  pak="$out/controller.pak"
  kv_start_program --rom "$rom" --controller-pak "$pak" --vr on
  kv_wait_for_setup_window
  # Create Pak (the button at 282,403, 112 x 36 in the setup window), then Play.
  xdotool mousemove --window "$setup" 338 421 click 1
  for _ in $(seq 1 100); do [ -f "$pak" ] && break; sleep 0.1; done
  [ -f "$pak" ] || fail "$name: Create Pak wrote no pak file"
  before=$(digest_of "$pak")
  kv_press_play
  kv_wait_for_game_window
  for _ in $(seq 1 300); do grep -q 'layers=1' "$out/frames.log" 2>/dev/null && break; sleep 0.1; done
  grep -q 'layers=1' "$out/frames.log" 2>/dev/null || fail "$name: no frame with a projection layer reached the runtime"
  sleep 4   # the cartridge runs in VR with the controllers as the runtime holds them
  kv_quit_program "$close_window"
  [ -f "$out/eye-0.ppm" ] && [ -f "$out/eye-1.ppm" ] || fail "$name: the runtime saved no eye images"
  if grep -q VALID_ERROR "$out/validation.txt" 2>/dev/null; then fail "$name: the validation layer reported: $(grep VALID_ERROR "$out/validation.txt" | head -3)"; fi
  grep -q '^VR unavailable\|Kelvane Recompiled: VR unavailable' "$work/program.log" && fail "$name: VR did not stay up"
  after=$(digest_of "$pak")
}

run_vr resting "unpaced"
[ "$after" = "$before" ] || fail "resting: the pak changed with no button held"
resting_eye=$(digest_of "$work/resting/eye-0.ppm")
for eye in 0 1; do
  lit=$(lit_pixels "$work/resting/eye-$eye.ppm")
  [ "$lit" -gt 100 ] || fail "resting: eye $eye shows no scene ($lit lit pixels)"
done

run_vr held "unpaced
input left thumbstick_y 1
input right a 1"
[ "$after" != "$before" ] || fail "held: the right A button did not write the pak"
[ "$(digest_of "$work/held/eye-0.ppm")" != "$resting_eye" ] || fail "held: the left stick did not move the scene"
echo "both eyes showed the scene, the left stick moved it, right A wrote the pak, each run ended with 0"
