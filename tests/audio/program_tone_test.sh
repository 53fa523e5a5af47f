#!/usr/bin/env bash
# End to end: the program runs the test cartridge under Xvfb with SDL's disk
# audio driver; after its leading silence the recorded stream must hold the
# cartridge's tone: a square wave of amplitude 8000 whose period is 100 16-bit
# samples of the interleaved stereo buffer, that is 50 frames, 960 Hz at 48 kHz.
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
# Measured here: the left channel's sounding samples, their peak, and the
# positive-to-negative transitions per second of sound (one per cycle of a
# square wave). Silence from underruns is left out of the time base.
read -r sounding peak cycles right_peak < <(sox "$work/tone.wav" -t dat - | awk '
  /^;/ { next }
  { l = $2; r = $3
    if (l != 0) { n++; if (l > peak) peak = l; if (-l > peak) peak = -l
                  if (l < 0 && last > 0) cycles++; last = l }
    if (r > rpeak) rpeak = r }
  END { printf "%d %f %d %f\n", n, peak, cycles, rpeak }')
seconds=$(awk -v n="$sounding" 'BEGIN { printf "%.3f", n / 48000 }')
frequency=$(awk -v c="$cycles" -v n="$sounding" 'BEGIN { if (n == 0) print 0; else printf "%.1f", c * 48000 / n }')
echo "sounding: $seconds s, $cycles cycles, about $frequency Hz, peak $peak (right $right_peak)"
awk -v s="$seconds" 'BEGIN { exit !(s >= 1.0) }' || fail "only $seconds s of sound"
awk -v f="$frequency" 'BEGIN { exit !(f >= 950 && f <= 970) }' || fail "tone at $frequency Hz, expected 960"
awk -v m="$peak" 'BEGIN { exit !(m >= 0.24 && m <= 0.25) }' || fail "peak level $peak, expected 8000/32768 = 0.244"
awk -v m="$right_peak" 'BEGIN { exit !(m >= 0.24 && m <= 0.25) }' || fail "right channel peak $right_peak, expected 0.244"
echo "the recorded stream holds the test cartridge's tone"
