#!/bin/bash
# The crash window under a real X server: it shows the report, "Copy Report"
# (the default button) puts it on the clipboard, Escape closes the window, the
# waiting parent then ends, and the copied report stays on the clipboard.
# Usage: crash_dialog_smoke.sh <kelvane-crash-dialog> <screenshot.png>   (run on an X server)
set -u
dialog=$1
shot=$2
report=$(printf 'KELVANE RECOMPILED CRASH REPORT v3\r\nVersion: test\r\nFailure: smoke\r\n')
fail() { echo "FAIL: $*"; exit 1; }

printf '%s' "$report" | "$dialog" "Report saved in your Kelvane profile. Use Copy Report to share it." &
waiter=$!
win=""
for _ in $(seq 1 100); do
  win=$(xdotool search --onlyvisible --name "^Kelvane crash report$" 2>/dev/null | head -1)
  [ -n "$win" ] && break
  sleep 0.1
done
[ -n "$win" ] || fail "the window did not appear"
sleep 0.5
import -window root "$shot" || fail "no screenshot"
timeout 5 xdotool windowfocus --sync "$win" 2>/dev/null || true
xdotool key --window "$win" Return
copied=""
for _ in $(seq 1 50); do
  copied=$(timeout 2 xclip -o -selection clipboard 2>/dev/null) && [ "$copied" = "$report" ] && break
  sleep 0.1
done
[ "$copied" = "$report" ] || fail "Copy Report did not put the report on the clipboard"
kill -0 "$waiter" 2>/dev/null || fail "the window closed on Copy Report"
xdotool key --window "$win" Escape
for _ in $(seq 1 50); do kill -0 "$waiter" 2>/dev/null || break; sleep 0.1; done
kill -0 "$waiter" 2>/dev/null && fail "Escape did not close the window"
wait "$waiter" || fail "the window program failed"
after=$(timeout 2 xclip -o -selection clipboard 2>/dev/null)
[ "$after" = "$report" ] || fail "the copied report did not outlive the window"
# Hand the clipboard to someone else: the background server then ends.
printf 'other' | xclip -selection clipboard
echo "crash window smoke test passed"
