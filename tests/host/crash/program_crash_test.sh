#!/usr/bin/env bash
# End to end: a crash in the program. A live mod in the profile (built from
# C, missing_function/) hooks the return of the test cartridge's scene mover
# and calls a guest function that nothing provides, so the first frame of
# play ends in the crash reporter: exactly one report in the profile's crash
# folder (and crash-latest.txt, the same text) naming the missing function;
# the crash window shows it (Copy Report, its default button, puts the text
# it shows on the clipboard, which must be the report); Close Game closes the
# window, and only then does the program end, with exit code 1.
# Usage (on an X server): program_crash_test.sh <kelvane-recompiled> <cartridge image> <work folder> <mod package>
set -u
program=$1; rom=$2; work=$3; package=$4
. "$(dirname "$0")/../../support/program_driver.sh"
rm -rf "$work"; mkdir -p "$work"
export QOVA_PROFILE_DIR="$work/profile"
export SDL_AUDIODRIVER=dummy
crashes="$QOVA_PROFILE_DIR/user-data/crashes"
mkdir -p "$QOVA_PROFILE_DIR/user-data/runtime/mods"
cp "$package" "$QOVA_PROFILE_DIR/user-data/runtime/mods/" || fail "the mod could not be put in the profile"

kv_start_program --rom "$rom" --controller-no-pak
kv_wait_for_setup_window
kv_press_play
crash=$(kv_find_window "^Kelvane crash report$" 600)
[ -n "$crash" ] || fail "the crash window did not appear"
sleep 0.5
kill -0 "$pid" 2>/dev/null || fail "the program ended while its crash window was open"

reports=$(find "$crashes" -maxdepth 1 -name 'crash-2*.txt' 2>/dev/null | wc -l)
[ "$reports" -eq 1 ] || fail "$reports crash reports in $crashes, expected 1"
report=$(find "$crashes" -maxdepth 1 -name 'crash-2*.txt')
cmp -s "$report" "$crashes/crash-latest.txt" || fail "crash-latest.txt is not the report"
grep -q $'^Failure: unresolved guest callable\r$' "$report" || fail "the report names another failure: $(cat "$report")"
grep -q $'^Missing guest function: 0x80700000\r$' "$report" || fail "the report does not name the missing function: $(cat "$report")"

# The window's text, through its Copy Report (line ends as the clipboard
# gives them: the system's own on each side). The report's time stamp makes
# it a text the clipboard cannot have held before. Nothing here puts text on
# the clipboard: xclip would stay behind to serve it.
kv_focus "$crash"
xdotool key Return
shown=""
for _ in $(seq 1 50); do
  shown=$(timeout 2 xclip -o -selection clipboard 2>/dev/null | tr -d '\r')
  [ "$shown" = "$(tr -d '\r' < "$report")" ] && break
  sleep 0.1
done
[ "$shown" = "$(tr -d '\r' < "$report")" ] || fail "the crash window does not show the report; it shows: $shown"
kill -0 "$pid" 2>/dev/null || fail "the program ended on Copy Report"

# Close Game, the button after Copy Report, from the keyboard. (Escape would
# do on Linux; Wine's task dialog does not take it.)
kv_focus "$crash"
xdotool key Tab Return
kv_wait_for_program_end 30 "the program still runs 30 s after its crash window was closed"
[ "$status" -eq 1 ] || fail "the program ended with $status after the crash, expected 1"
echo "one crash report naming the missing function, shown in the crash window; the program ended with 1"
