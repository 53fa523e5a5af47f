# Sourced by the end-to-end scripts that run the program on the test's X
# server: starts it, presses Play in its setup window, finds its game window
# and ends the run. The caller sets $program and $work; the program's output
# goes to $work/program.log and its process id is in $pid while it runs.

# Ends the test: the reason, the program's output, and the program stopped.
fail() {
  echo "FAIL: $*"
  [ -f "$work/program.log" ] && cat "$work/program.log"
  [ -n "${pid:-}" ] && kill -TERM "$pid" 2>/dev/null
  exit 1
}

kv_start_program() {  # arguments for the program
  "$program" "$@" > "$work/program.log" 2>&1 &
  pid=$!
}

# The first mapped window whose title matches, waiting up to tries x 0.1 s
# while the program still runs; empty when none appeared.
kv_find_window() {  # title pattern, tries
  local id=""
  for _ in $(seq 1 "$2"); do
    id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -1)
    [ -n "$id" ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "$id"
}

# Waits for the setup window and sets $setup.
kv_wait_for_setup_window() {
  setup=$(kv_find_window "^Kelvane Recompiled - Setup$" 150)
  [ -n "$setup" ] || fail "the setup window did not appear"
  sleep 0.5
}

# A focus change that is waited for is bounded: without a window manager it
# can wait for ever on a window that is going away.
kv_focus() {  # window
  timeout 5 xdotool windowfocus --sync "$1" 2>/dev/null || xdotool windowfocus "$1" 2>/dev/null || true
}

kv_press_play() {
  kv_focus "$setup"
  xdotool key Return
}

# Waits for the game window, sets $game and gives it the input focus (there
# is no window manager to do that).
kv_wait_for_game_window() {
  game=$(kv_find_window "^Kelvane Recompiled$" 150)
  if [ -z "$game" ]; then
    kill -0 "$pid" 2>/dev/null || fail "the program ended before its game window appeared"
    fail "the game window did not appear"
  fi
  kv_focus "$game"
}

# Ends the run with SIGTERM; fails unless the program ends with 0.
kv_stop_program() {
  kill -TERM "$pid"
  wait "$pid"
  local status=$?
  pid=""
  [ "$status" -eq 0 ] || fail "the program ended with $status"
}

# Waits up to <seconds> for the program ($pid) to end, fails with <message>
# while it still runs, and leaves its exit code in $status ($pid cleared).
kv_wait_for_program_end() {  # seconds, message
  for _ in $(seq 1 $(( $1 * 10 ))); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$pid" 2>/dev/null && fail "$2"
  wait "$pid"
  status=$?
  pid=""
}

# Closes the game window as its close button does (through the kv-close-window
# tool) and waits up to 60 s for the program to end; fails unless it ends with
# 0. A sanitizer report at exit also ends it with another status.
kv_quit_program() {  # kv-close-window
  "$1" "Kelvane Recompiled" || fail "the game window could not be asked to close"
  kv_wait_for_program_end 60 "the program still runs 60 s after its window was closed"
  [ "$status" -eq 0 ] || fail "the program ended with $status after its window was closed"
  if grep -q "Sanitizer\|runtime error:" "$work/program.log"; then fail "the program's output holds a sanitizer report"; fi
}

# Compares the captured game window with a reference image of the test
# cartridge's scene, or replaces the reference with it when
# KV_UPDATE_REFERENCE=1 (and ends the script). The scene's moving triangle
# sweeps sideways with the frame count through rows 240-450 of the 720-row
# window (scene y -30..40 of -120..120), a band that holds nothing else; the
# band leaves room around it. That band of the capture is first shifted to
# put the triangle where the reference has it; then pixels further than 10%
# from the reference may make up at most 1/<divisor> of the window. The
# aligned capture is left as aligned.png and the differing pixels as
# difference.png in the work folder.
kv_compare_with_reference() {  # capture, reference, divisor
  local capture=$1 reference=$2 divisor=$3
  if [ "${KV_UPDATE_REFERENCE:-}" = "1" ]; then
    cp "$capture" "$reference" && echo "reference image written: $reference"
    exit $?
  fi
  [ -f "$reference" ] || fail "no reference image at $reference (record one with KV_UPDATE_REFERENCE=1)"
  local band_top=225 band_height=240
  # The left edge of what is not background in the band (empty when nothing is).
  band_left() {
    local box
    box=$(convert "$1" -crop "x${band_height}+0+${band_top}" +repage -fuzz 10% -trim -format "%w %X" info: 2>/dev/null) \
      || return 1
    set -- $box
    [ "$1" -gt 1 ] || return 1
    echo "${2#+}"
  }
  local size ref_size left ref_left shift differing allowed
  size=$(identify -format "%wx%h" "$capture") || fail "the capture could not be read"
  ref_size=$(identify -format "%wx%h" "$reference") || fail "the reference could not be read"
  [ "$size" = "$ref_size" ] || fail "window size $size, expected $ref_size"
  left=$(band_left "$capture") || fail "the moving triangle is not in the capture"
  ref_left=$(band_left "$reference") || fail "the moving triangle is not in the reference"
  shift=$(( ref_left - left ))
  convert "$capture" \( +clone -crop "x${band_height}+0+${band_top}" +repage -roll "$(printf '%+d' "$shift")+0" \) \
          -geometry "+0+${band_top}" -composite "$work/aligned.png" || fail "the capture could not be aligned"
  differing=$(compare -metric AE -fuzz 10% "$work/aligned.png" "$reference" "$work/difference.png" 2>&1 >/dev/null)
  case "$differing" in ''|*[!0-9]*) fail "the capture could not be compared with the reference: $differing" ;; esac
  # The moving triangle lies at a sub-pixel offset from the reference's, so
  # along its edges and its texture's cell edges lines of pixels a pixel or
  # two wide differ however well it is drawn (up to about 700 of them,
  # depending on where the capture caught it). In the band such lines are not
  # counted: only differing areas at least 3 pixels across. Everything
  # outside the band is counted pixel by pixel.
  local width=${size%x*} mask="$work/differing-mask.png" still moving
  compare -fuzz 10% "$work/aligned.png" "$reference" -compose src -highlight-color white -lowlight-color black \
          "$mask" 2>/dev/null
  [ -f "$mask" ] || fail "the capture could not be compared with the reference"
  still=$(convert "$mask" -alpha off -colorspace gray -threshold 50% -fill black \
                  -draw "rectangle 0,${band_top} $((width - 1)),$((band_top + band_height - 1))" \
                  -format '%[fx:round(mean*w*h)]' info:) || fail "the still part could not be counted"
  moving=$(convert "$mask" -alpha off -colorspace gray -threshold 50% -crop "x${band_height}+0+${band_top}" +repage \
                   -morphology Open Square:1 -format '%[fx:round(mean*w*h)]' info:) \
    || fail "the moving band could not be counted"
  allowed=$(( ${size%x*} * ${size#*x} / divisor ))
  echo "capture: $size, moving triangle shifted by $shift px; $differing pixels differ from the reference," \
       "$still of them outside the moving band and $moving in areas of the band at least 3 px across" \
       "(at most $allowed together)"
  [ $(( still + moving )) -le "$allowed" ] \
    || fail "$(( still + moving )) pixels differ from the reference (see $work/difference.png)"
}

# The OpenXR test runtime as the loader's runtime, with the core validation
# layer on and its report as text (the caller may name a file for it).
kv_use_xr_test_runtime() {  # runtime manifest
  export XR_RUNTIME_JSON="$1"
  export XR_ENABLE_API_LAYERS=XR_APILAYER_LUNARG_core_validation
  export XR_CORE_VALIDATION_EXPORT_TYPE=text
}
