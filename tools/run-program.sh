#!/usr/bin/env bash
# Installs what the project needs, builds the program and runs it on the test
# cartridge (build/default/src/testcart/kelvane_testcart.z64).
#
# With a display: the setup window opens with the test cartridge filled in;
# press Play. Without one ($DISPLAY unset) the program runs under Xvfb: the
# script plays without a Controller Pak, presses Play, lets the game run for a
# few seconds, saves screenshots
# of the setup window and of the game window under build/default/demo/, and
# ends the run with SIGTERM (exit code 0).
# Extra arguments go to the program.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" --target kelvane-recompiled kelvane-crash-dialog kelvane-error-box kv_testcart_image
program=build/default/bin/kelvane-recompiled
rom=build/default/src/testcart/kelvane_testcart.z64

if [ -n "${DISPLAY:-}" ]; then
  exec "$program" --rom "$rom" "$@"
fi

demo=build/default/demo
mkdir -p "$demo"
export QOVA_PROFILE_DIR="$PWD/$demo/profile"
export SDL_AUDIODRIVER="${SDL_AUDIODRIVER:-dummy}"
cat > "$demo/drive.sh" <<'DRIVE'
#!/usr/bin/env bash
set -u
program=$1; rom=$2; demo=$3; shift 3
"$program" --rom "$rom" "$@" &
pid=$!
window=""
for _ in $(seq 1 100); do
  window=$(xdotool search --onlyvisible --name "^Kelvane Recompiled - Setup$" 2>/dev/null | head -1)
  [ -n "$window" ] && break
  sleep 0.1
done
if [ -z "$window" ]; then echo "the setup window did not appear" >&2; kill "$pid" 2>/dev/null; wait "$pid"; exit 1; fi
sleep 1
import -window root "$demo/setup-window.png"
timeout 5 xdotool windowfocus --sync "$window" 2>/dev/null || true
xdotool key Return   # Play
sleep 8
import -window root "$demo/game-window.png"
kill -TERM "$pid"
wait "$pid"
status=$?
echo "kelvane-recompiled ended with exit code $status; screenshots in $demo"
exit $status
DRIVE
chmod +x "$demo/drive.sh"
# Without a pak the setup window would wait for Create Pak; the unattended run
# plays without one.
exec xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" "$demo/drive.sh" "$program" "$rom" "$demo" --controller-no-pak "$@"
