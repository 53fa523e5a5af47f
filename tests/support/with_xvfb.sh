#!/usr/bin/env bash
# Runs a command on a private X server of its own. The server picks a free
# display number itself (-displayfd), so test runs started at the same moment
# never race for a number or end up sharing one server, as `xvfb-run -a` can;
# clients need the fresh cookie in the run's own authority file. The exit
# status is the command's.
# The server never resets: by default an X server resets when its last client
# goes, and a client that connects during the reset is refused, as when a
# test's window search (a short-lived client) ends just as the program
# connects.
# With --font-path the server's core fonts come from that folder alone (and
# the server's few built-in ones), as on a machine without the X font packages.
# Usage: with_xvfb.sh [--screen WxHxD] [--font-path DIR] command [arguments...]
set -u
screen=1280x1024x24
font_path=()
while [ $# -gt 0 ]; do
  case "$1" in
    --screen) screen=$2; shift 2 ;;
    --font-path) font_path=(-fp "$2"); shift 2 ;;
    *) break ;;
  esac
done
[ $# -gt 0 ] || { echo "usage: with_xvfb.sh [--screen WxHxD] [--font-path DIR] command [arguments...]" >&2; exit 2; }
dir=$(mktemp -d "${TMPDIR:-/tmp}/kv-xvfb.XXXXXX") || exit 1
server=""
cleanup() {
  [ -n "$server" ] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null
  rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 143' TERM INT

: > "$dir/server-auth"; : > "$dir/client-auth"
cookie=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
# The server takes every cookie of its file, whatever display it names.
xauth -q -f "$dir/server-auth" add :0 . "$cookie" || exit 1
Xvfb -displayfd 3 -auth "$dir/server-auth" -nolisten tcp -noreset -screen 0 "$screen" "${font_path[@]}" 3> "$dir/display" 2> "$dir/xvfb.log" &
server=$!
number=""
for _ in $(seq 1 200); do
  number=$(head -n 1 "$dir/display" 2>/dev/null)
  [ -n "$number" ] && [ "$(wc -l < "$dir/display")" -ge 1 ] && break
  kill -0 "$server" 2>/dev/null || break
  sleep 0.05
done
if [ -z "$number" ]; then
  echo "with_xvfb.sh: the X server did not start:" >&2
  cat "$dir/xvfb.log" >&2
  exit 1
fi
xauth -q -f "$dir/client-auth" add ":$number" . "$cookie" || exit 1
export DISPLAY=":$number" XAUTHORITY="$dir/client-auth"
unset WAYLAND_DISPLAY
"$@"
