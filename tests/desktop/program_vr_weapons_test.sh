#!/usr/bin/env bash
# End to end in VR with the VR start-up preference AUTO: the active OpenXR
# runtime is found the way the loader finds it (XDG_CONFIG_HOME's
# openxr/1/active_runtime.json, a link to a manifest in a SteamVR folder that
# loads the OpenXR test runtime), and a copy of sleep named vrserver stands in
# for SteamVR's server. Two runs:
#  1. vrserver runs: the program starts in VR. With motion controls on (the
#     default) weapon 4 is drawn in the right hand, so the orange weapon
#     triangle moves in the eye images when the script moves the hand; the
#     left controller's X (previous weapon) then changes to weapon 1, which
#     the game draws where it always does, away from the hand, and Y (next
#     weapon) brings weapon 4 back into the hand.
#  2. vrserver was ended (by its process id): the program starts on the
#     desktop and the runtime is never loaded.
# Every run must end with 0 when the window is closed.
# Usage (on an X server): program_vr_weapons_test.sh <kelvane-recompiled> <cartridge image> <work folder>
#   <kv-close-window> <test runtime manifest>
set -u
program=$1; rom=$2; work=$3; close_window=$4; manifest=$5
. "$(dirname "$0")/../support/program_driver.sh"
rm -rf "$work"; mkdir -p "$work"
export QOVA_PROFILE_DIR="$work/profile"
export SDL_AUDIODRIVER=dummy
export LIBGL_ALWAYS_SOFTWARE=1
unset XR_RUNTIME_JSON

# SteamVR's layout on Linux: the active runtime file links to SteamVR's own
# manifest, whose folder names it.
mkdir -p "$work/xdg/openxr/1" "$work/SteamVR" "$work/bin"
cp "$manifest" "$work/SteamVR/steamxr_linux64.json"
ln -s "$work/SteamVR/steamxr_linux64.json" "$work/xdg/openxr/1/active_runtime.json"
export XDG_CONFIG_HOME="$work/xdg" XDG_CONFIG_DIRS="$work/no-config-dirs"
cp /bin/sleep "$work/bin/vrserver"
server=""
end_server() { [ -n "$server" ] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null; server=""; }
trap end_server EXIT

# The orange weapon triangle in a binary PPM (P6) eye image: "<count> <x> <y>",
# its pixel count and centre (0 0 0 when it is not there).
weapon_at() {
  python3 - "$1" <<'PY'
import sys
data = open(sys.argv[1], 'rb').read()
magic, size, _, pixels = data.split(b'\n', 3)
width, height = map(int, size.split())
n = sx = sy = 0
for i in range(0, width * height * 3, 3):
    r, g, b = pixels[i], pixels[i + 1], pixels[i + 2]
    if r > 200 and 110 < g < 230 and b < 90 and r - g > 25:
        n += 1; sx += (i // 3) % width; sy += (i // 3) // width
print(n, sx // n if n else 0, sy // n if n else 0)
PY
}
# Whether two weapon positions are within a few pixels of each other.
near() { python3 -c "import sys; a=sys.argv[1].split(); b=sys.argv[2].split(); sys.exit(0 if abs(int(a[1])-int(b[1]))<=4 and abs(int(a[2])-int(b[2]))<=4 else 1)" "$1" "$2"; }

run_auto() {  # name, runtime script text
  local name=$1 out="$work/$1"
  mkdir -p "$out"
  printf '%s\n' "$2" > "$out/script.txt"
  export KV_XR_TEST_SCRIPT="$out/script.txt" KV_XR_TEST_OUTPUT="$out"
  kv_start_program --rom "$rom" --controller-no-pak --vr auto
  kv_wait_for_setup_window
  kv_press_play
  kv_wait_for_game_window
}

# 1. With the server: VR, the weapon in the hand, X and Y.
"$work/bin/vrserver" 600 &
server=$!
# Submitted frame numbers (the ones the saved images count): the hand moves
# at 230, X is pressed from 360 to 390 and Y from 510 to 540; the images of
# frames 200, 330, 480 and 640 are kept.
run_auto vr "at_submitted 100 input right thumbstick_y 1
at_submitted 110 input right thumbstick_y 0
grip right -0.3 0 0 0 1 0 0
aim right -0.3 0 0 0 1 0 0
at_submitted 230 grip right -0.6 0 0 0 1 0 0
at_submitted 230 aim right -0.6 0 0 0 1 0 0
at_submitted 360 input left x 1
at_submitted 390 input left x 0
at_submitted 510 input left y 1
at_submitted 540 input left y 0
save_frames 200 330 480 640"
for _ in $(seq 1 300); do grep -q 'layers=1' "$work/vr/frames.log" 2>/dev/null && break; sleep 0.1; done
grep -q 'layers=1' "$work/vr/frames.log" 2>/dev/null || fail "AUTO with vrserver running did not start VR"
for _ in $(seq 1 600); do [ -f "$work/vr/frame-640-eye-0.ppm" ] && break; sleep 0.1; done
[ -f "$work/vr/frame-640-eye-0.ppm" ] || fail "the runtime did not reach frame 640"
kv_quit_program "$close_window"
cp "$work/program.log" "$work/vr/program.log"  # the next run writes its own
grep -q 'VR unavailable' "$work/program.log" && fail "VR did not stay up"
rest=$(weapon_at "$work/vr/frame-200-eye-0.ppm")
moved=$(weapon_at "$work/vr/frame-330-eye-0.ppm")
previous=$(weapon_at "$work/vr/frame-480-eye-0.ppm")
next=$(weapon_at "$work/vr/frame-640-eye-0.ppm")
echo "weapon (pixels x y): hand at rest $rest, hand moved $moved, after X $previous, after Y $next"
[ "${rest%% *}" -gt 0 ] && [ "${moved%% *}" -gt 0 ] || fail "no weapon in the hand in the eye images"
near "$rest" "$moved" && fail "the weapon did not follow the hand ($rest, then $moved)"
[ "$(echo "$moved" | cut -d' ' -f2)" -lt "$(echo "$rest" | cut -d' ' -f2)" ] ||
  fail "the hand moved left but the weapon did not ($rest, then $moved)"
near "$moved" "$previous" && fail "X did not change the weapon ($previous)"
near "$moved" "$next" || fail "Y did not bring weapon 4 back into the hand ($next, the hand's weapon was at $moved)"

# 2. Without the server: the desktop.
end_server
run_auto desktop "unpaced"
sleep 3
kv_quit_program "$close_window"
[ -e "$work/desktop/frames.log" ] && fail "AUTO without vrserver loaded the OpenXR runtime"
grep -q 'KV_XR_COLOR' "$work/program.log" && fail "AUTO without vrserver opened a VR session"
echo "AUTO started VR only with vrserver running; the weapon followed the hand, X and Y changed it"
