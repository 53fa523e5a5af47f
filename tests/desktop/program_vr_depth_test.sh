#!/usr/bin/env bash
# End to end in VR, one program run with --vr on against the OpenXR test
# runtime (1024 x 768 eyes, its default eye distance and field of view, 90
# frames a second): the test cartridge's depth square, drawn through a
# perspective projection of its own at a known depth, must show in depth.
# Frame numbers count submitted frames (with a projection layer).
#   1. Head at rest (frame 150): each eye shows the square's centre where the
#      eye projection puts it, and the two centres differ by the disparity
#      that projection gives (about 2 px at 16 m).
#   2. After the head turns 0.2 rad to the left (frame 200 on; frame 260):
#      the square moves in both eyes as the turned eyes project it.
#   3. Head back, the left menu button (the console's Start) held from frame
#      300 on to the end: the cartridge opens its pause menu and draws its
#      frames outside the level, so the last eye images show the flat frame
#      on the virtual screen, the square on it where the flat frame puts it.
# The run must end with 0 when the window is closed and the validation layer
# must report nothing. The expected places are computed by vr_depth_square.py
# from the runtime's eye poses and field of view and the cartridge's layout.
# Usage (on an X server): program_vr_depth_test.sh <kelvane-recompiled> <cartridge image> <work folder>
#   <kv-close-window> <runtime manifest> <testcart_layout.h>
set -u
program=$1; rom=$2; work=$3; close_window=$4; manifest=$5; layout=$6
here=$(dirname "$0")
. "$here/../support/program_driver.sh"
rm -rf "$work"; mkdir -p "$work"
export QOVA_PROFILE_DIR="$work/profile"
export SDL_AUDIODRIVER=dummy
export LIBGL_ALWAYS_SOFTWARE=1
kv_use_xr_test_runtime "$manifest"
export XR_CORE_VALIDATION_FILE_NAME="$work/validation.txt"
export KV_XR_TEST_SCRIPT="$work/script.txt" KV_XR_TEST_OUTPUT="$work"
check() { python3 "$here/vr_depth_square.py" "$@"; }

# The runtime's defaults, said again so that the checks use the same numbers.
ipd=0.064
fov="-0.785398 0.785398 0.785398 -0.785398"
yaw=0.2
half_sin=$(python3 -c "import math; print(math.sin($yaw / 2))")
half_cos=$(python3 -c "import math; print(math.cos($yaw / 2))")
rest_frame=150; turned_frame=260; last_frame=420
cat > "$work/script.txt" <<EOF
eye_size 1024 768
ipd $ipd
fov $fov
save_frames $rest_frame $turned_frame
at_submitted 200 head 0 0 0 0 $half_sin 0 $half_cos
at_submitted 300 head 0 0 0 0 0 0 1
at_submitted 300 input left menu 1
EOF

kv_start_program --rom "$rom" --controller-no-pak --vr on
kv_wait_for_setup_window
kv_press_play
kv_wait_for_game_window
# Paced frames: wait until the last frame of the script was submitted (under
# the sanitizers the frames come slower; the script counts submitted frames,
# not time, the way the saved images are counted).
submitted() { local n; n=$(grep -c 'layers=[1-9]' "$work/frames.log" 2>/dev/null); echo "${n:-0}"; }
for _ in $(seq 1 1200); do
  [ "$(submitted)" -ge "$last_frame" ] && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
[ "$(submitted)" -ge "$last_frame" ] || fail "frame $last_frame was never submitted"
kv_quit_program "$close_window"
if grep -q VALID_ERROR "$work/validation.txt" 2>/dev/null; then fail "the validation layer reported: $(grep VALID_ERROR "$work/validation.txt" | head -3)"; fi
grep -q 'VR unavailable' "$work/program.log" && fail "VR did not stay up"
for f in "frame-$rest_frame-eye-0" "frame-$rest_frame-eye-1" "frame-$turned_frame-eye-0" "frame-$turned_frame-eye-1" eye-0 eye-1; do
  [ -f "$work/$f.ppm" ] || fail "the runtime saved no $f.ppm"
done

echo "head at rest (frame $rest_frame):"
check eyes "$layout" "$ipd" $fov 0 "$work/frame-$rest_frame-eye-0.ppm" "$work/frame-$rest_frame-eye-1.ppm" \
  || fail "the eyes at rest do not show the square as projected"
echo "head turned $yaw rad (frame $turned_frame):"
check eyes "$layout" "$ipd" $fov "$yaw" "$work/frame-$turned_frame-eye-0.ppm" "$work/frame-$turned_frame-eye-1.ppm" \
  || fail "the turned eyes do not show the square as projected"
rest=$(check centre "$work/frame-$rest_frame-eye-0.ppm") && turned=$(check centre "$work/frame-$turned_frame-eye-0.ppm") \
  || fail "the square's centre could not be measured"
moved=$(python3 -c "print(round(${turned%% *} - ${rest%% *}, 2))")
python3 -c "import sys; sys.exit(0 if ${moved} > 20 else 1)" || fail "the head's turn did not move the square ($moved px)"
echo "the turn moved the square $moved px in the left eye"
echo "left menu button held (last frames):"
for eye in 0 1; do
  check screen "$layout" "$ipd" $fov "$eye" "$work/eye-$eye.ppm" || fail "eye $eye does not show the menu frame on the virtual screen"
done
echo "the square showed in depth, the turn moved it as projected, the held menu button showed the virtual screen"
