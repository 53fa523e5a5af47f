#!/usr/bin/env bash
# End to end: the audio capture named at FIFOs (the WAV file and its timing
# side file). The program plays, ends on SIGTERM with 0 (the capture, written
# at the stop, never opens a FIFO and so never waits on one), says once for
# each file that it is not a regular file, and leaves both FIFOs as they were.
# Usage (on an X server): program_capture_fifo_test.sh <kelvane-recompiled> <cartridge image> <work folder>
set -u
program=$1; rom=$2; work=$3
. "$(dirname "$0")/../support/program_driver.sh"
rm -rf "$work"; mkdir -p "$work"
export QOVA_PROFILE_DIR="$work/profile"
export SDL_AUDIODRIVER=disk
export SDL_DISKAUDIOFILE="$work/audio.raw"
export QOVA_AUDIO_REPORT="$work/report.json"
export QOVA_AUDIO_CAPTURE="$work/capture.wav"
mkfifo "$work/capture.wav" "$work/capture.wav.timing.json" || fail "no FIFOs"

kv_start_program --rom "$rom" --controller-no-pak
kv_wait_for_setup_window
kv_press_play
# Something must have been captured for the capture to be written at all.
queued_sound() {
  python3 -c 'import json,sys; r=json.load(open(sys.argv[1])); sys.exit(0 if r["counters"]["submitted_buffers"] > 0 else 1)' \
    "$work/report.json" 2>/dev/null
}
end=$((SECONDS + 60))
until queued_sound || [ "$SECONDS" -ge "$end" ]; do
  kill -0 "$pid" 2>/dev/null || fail "the program ended before it queued any sound"
  sleep 0.5
done
queued_sound || fail "the report shows no sound queued within 60 s of Play"

# A bound, not a measurement: a writer stuck in a FIFO never ends at all.
kill -TERM "$pid"
for _ in $(seq 1 600); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$pid" 2>/dev/null; then
  kill -KILL "$pid"; pid=""
  fail "the program still runs 60 s after SIGTERM"
fi
wait "$pid"; status=$?; pid=""
[ "$status" -eq 0 ] || fail "the program ended with $status"
for file in capture.wav capture.wav.timing.json; do
  [ -p "$work/$file" ] || fail "$file is no longer a FIFO"
  count=$(grep -c -F "the audio capture file $work/$file is not written: it is not a regular file." "$work/program.log")
  [ "$count" -eq 1 ] || fail "$file named $count times, once expected"
done
leftover=$(ls "$work" | grep -F '.tmp.' || true)
[ -z "$leftover" ] || fail "left behind: $leftover"
echo "capture at FIFOs: the program ended on SIGTERM and named each file once"
