#!/usr/bin/env bash
# What a test script sees of a Windows program run through wine_program.sh
# (the script kv_wine_program writes for it), as it sees a program of this
# machine: every argument unchanged (spaces, an empty one, quotes, a
# backslash), the environment (a value, and a path of this machine that the
# program writes to), the exit code, and SIGTERM to the script ending the
# program in order (through its quit signal handlers) with its own exit code.
# Usage: wine_program_test.sh <the echo program's script> <work folder>
set -u
program=$1 work=$2
rm -rf "$work"; mkdir -p "$work"
fail() {
  echo "FAIL: $*"
  for log in "$work"/*.log; do [ -f "$log" ] && { echo "--- $log"; cat "$log"; }; done
  [ -n "${pid:-}" ] && kill -KILL "$pid" 2>/dev/null
  exit 1
}

KV_ECHO_VALUE="two  words" KV_ECHO_FILE="$work/written by the program" \
  "$program" 3 "a b" "" 'say "hi"' 'back\slash' plain > "$work/echo.log" 2>&1
status=$?
[ "$status" -eq 3 ] || fail "the program's exit code 3 came back as $status"
expected=$(printf '%s\n' "[a b]" "[]" '[say "hi"]' '[back\slash]' "[plain]" "KV_ECHO_VALUE [two  words]")
[ "$(tr -d '\r' < "$work/echo.log")" = "$expected" ] || fail "the program did not get its arguments and environment unchanged"
[ "$(cat "$work/written by the program" 2>/dev/null)" = written ] || fail "the program did not write to the path it was given"

"$program" 0 > "$work/unset.log" 2>&1 || fail "the program ended with $? where 0 was asked for"
grep -q "KV_ECHO_VALUE unset" "$work/unset.log" || fail "a value not set reached the program"

"$program" wait > "$work/wait.log" 2>&1 &
pid=$!
for _ in $(seq 1 600); do
  grep -q waiting "$work/wait.log" 2>/dev/null && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
grep -q waiting "$work/wait.log" || fail "the waiting program did not start"
kill -TERM "$pid"
wait "$pid"
status=$?
pid=""
[ "$status" -eq 0 ] || fail "after SIGTERM the program ended with $status, not its own 0"
grep -q "asked to end" "$work/wait.log" || fail "the program did not end through its quit signal handlers"
echo "arguments, environment, exit code and SIGTERM reach the Windows program through wine_program.sh"
