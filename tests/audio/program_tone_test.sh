#!/usr/bin/env bash
# End to end: the program runs the test cartridge under Xvfb with SDL's disk
# audio driver; after its leading silence the recorded stream must hold the
# cartridge's tone in each channel on its own: on the left a square wave of
# amplitude 8000 with a period of 50 frames (960 Hz at 48 kHz), on the right
# one of amplitude 4000 with a period of 80 frames (600 Hz). The two differ in
# both, so channels swapped anywhere on the way to the device fail.
# Usage (on an X server, e.g. through tests/support/with_xvfb.sh): program_tone_test.sh <kelvane-recompiled> <cartridge image> <work folder>
set -u
program=$1; rom=$2; work=$3
. "$(dirname "$0")/../support/program_driver.sh"
rm -rf "$work"; mkdir -p "$work"
export QOVA_PROFILE_DIR="$work/profile"
export SDL_AUDIODRIVER=disk
export SDL_DISKAUDIOFILE="$work/audio.raw"

kv_start_program --rom "$rom" --controller-no-pak
kv_wait_for_setup_window
kv_press_play
sleep 5
kv_stop_program
grep -q "Audio output: playing; guest rate 48000" "$work/program.log" || { cat "$work/program.log"; fail "audio never played"; }
[ -s "$work/audio.raw" ] || fail "the disk driver wrote nothing"

# Drop the leading silence (the device writes silence while paused), then measure.
sox -t raw -r 48000 -e signed -b 16 -c 2 "$work/audio.raw" "$work/tone.wav" silence 1 0.005 1% || fail "sox could not read the stream"
# Measured here, per channel: its sounding samples, their peak, and the
# positive-to-negative transitions per second of sound (one per cycle of a
# square wave). Silence from underruns is left out of the time base.
channel() {  # column of the channel in sox's dat output (2 left, 3 right)
  sox "$work/tone.wav" -t dat - | awk -v c="$1" '
    /^;/ { next }
    { v = $c
      if (v != 0) { n++; if (v > peak) peak = v; if (-v > peak) peak = -v
                    if (v < 0 && last > 0) cycles++; last = v } }
    END { printf "%.3f %.1f %f\n", n / 48000, n == 0 ? 0 : cycles * 48000 / n, peak }'
}
check_channel() {  # name, column, expected frequency, expected peak
  local seconds frequency peak
  read -r seconds frequency peak < <(channel "$2")
  echo "$1 channel: sounding $seconds s, about $frequency Hz, peak $peak"
  awk -v s="$seconds" 'BEGIN { exit !(s >= 1.0) }' || fail "$1 channel: only $seconds s of sound"
  awk -v f="$frequency" -v e="$3" 'BEGIN { exit !(f >= e - 10 && f <= e + 10) }' \
    || fail "$1 channel: tone at $frequency Hz, expected $3"
  awk -v m="$peak" -v e="$4" 'BEGIN { exit !(m >= e - 0.004 && m <= e + 0.004) }' \
    || fail "$1 channel: peak level $peak, expected $4"
}
check_channel left 2 960 0.2441   # 8000 / 32768
check_channel right 3 600 0.1221  # 4000 / 32768
echo "the recorded stream holds the test cartridge's tone, each channel its own"
