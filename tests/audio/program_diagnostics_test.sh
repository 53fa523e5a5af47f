#!/usr/bin/env bash
# End to end: the program runs the test cartridge under Xvfb with SDL's disk
# audio driver and the audio diagnostics on. The report shows queued buffers
# and the producer timed in gameplay, the capture holds the cartridge's tone,
# and a "gain 0.25" command through the control file lowers the level of
# what the disk driver writes.
# Usage (on an X server): program_diagnostics_test.sh <kelvane-recompiled> <cartridge image> <work folder>
set -u
program=$1; rom=$2; work=$3
. "$(dirname "$0")/../support/program_driver.sh"
rm -rf "$work"; mkdir -p "$work"
export QOVA_PROFILE_DIR="$work/profile"
export SDL_AUDIODRIVER=disk
export SDL_DISKAUDIOFILE="$work/audio.raw"
export QOVA_AUDIO_REPORT="$work/report.json"
export QOVA_AUDIO_CAPTURE="$work/capture.wav"
export QOVA_AUDIO_CONTROL="$work/control.txt"

kv_start_program --rom "$rom" --controller-no-pak
kv_wait_for_setup_window
kv_press_play
# The capture holds the first two seconds of sound at full level: the gain
# changes only once the report (rewritten every five seconds) shows more
# than that queued. On a busy machine the game's first sound can come
# seconds after Play.
queued_two_seconds() {
  python3 -c 'import json,sys; r=json.load(open(sys.argv[1])); sys.exit(0 if r["counters"]["submitted_frames"] > 2.5 * r["guest_rate_hz"] > 0 else 1)' \
    "$work/report.json" 2>/dev/null
}
end=$((SECONDS + 60))
until queued_two_seconds || [ "$SECONDS" -ge "$end" ]; do
  kill -0 "$pid" 2>/dev/null || fail "the program ended before it queued two seconds of sound"
  sleep 0.5
done
queued_two_seconds || fail "the report shows no two seconds of sound queued within 60 s of Play"
sleep 1
echo "1 gain 0.25" > "$work/control.tmp" && mv "$work/control.tmp" "$work/control.txt"
sleep 3
kv_stop_program

python3 - "$work" <<'PY' || fail "the diagnostics do not show the run"
import array, json, sys, wave
work = sys.argv[1]
report = json.load(open(work + "/report.json"))
assert report["counters"]["submitted_buffers"] > 0, "no buffer queued"
# The first frame's sound is made before the cartridge enters its level.
assert report["timings"]["menu"]["producer"]["count"] >= 1, "the producer never ran in the menu"
assert report["timings"]["gameplay"]["producer"]["count"] > 10, "the producer never ran in gameplay"
assert report["last_control_id"] == 1, "the gain command was not applied"
w = wave.open(work + "/capture.wav", "rb")
assert (w.getnchannels(), w.getframerate(), w.getsampwidth()) == (2, 48000, 2)
samples = array.array("h", w.readframes(w.getnframes()))
if sys.byteorder == "big": samples.byteswap()
left, right = samples[0::2], samples[1::2]
sounding = [v for v in left if v != 0]
assert len(sounding) > 48000, "less than a second of tone captured"
assert max(abs(v) for v in left) == 8000 and max(abs(v) for v in right) == 4000, "not the cartridge's levels"
# The left channel's square wave: one fall from positive to negative per period of 50 frames.
falls = sum(1 for a, b in zip(sounding, sounding[1:]) if a > 0 and b < 0)
frequency = falls * 48000 / len(sounding)
assert 950 <= frequency <= 970, "left tone at %.1f Hz" % frequency
raw = array.array("h", open(work + "/audio.raw", "rb").read())
tail = raw[-2 * 48000:-2 * 4800]  # the end of the run, after the gain command
peak = max(abs(v) for v in tail[0::2])
assert 1900 <= peak <= 2100, "level after gain 0.25: peak %d, expected about 2000" % peak
print("report, capture (%.1f Hz) and gain (peak %d) as expected" % (frequency, peak))
PY
