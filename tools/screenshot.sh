#!/usr/bin/env bash
# Starts kelvix on a private virtual X display and saves a PNG of its window.
#
#   tools/screenshot.sh [OUTPUT.png] [KELVIX OPTIONS]
#
# OUTPUT defaults to kelvix.png. Without --data-dir, kelvix runs on a fresh temporary data
# folder so that the picture shows the program as on a first start. KELVIX (default
# build/src/kelvix) names the program; SETTLE (default 3) is how many seconds to let it
# run after its window appeared, e.g. for polling to fill the lists.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=tools/packages.sh
. tools/packages.sh
ensure_packages "${KELVIX_SCREENSHOT_PACKAGES[@]}"

out=${1:-kelvix.png}
[ $# -gt 0 ] && shift
program=${KELVIX:-build/src/kelvix}
settle=${SETTLE:-3}
[ -x "$program" ] || { echo "screenshot: $program is not built (run tools/setup.sh test first)" >&2; exit 1; }

work=$(mktemp -d)
args=("$@")
case " $* " in *" --data-dir"*) ;; *) args+=(--data-dir "$work/data") ;; esac

display=99
while [ -e "/tmp/.X11-unix/X$display" ] || [ -e "/tmp/.X$display-lock" ]; do display=$((display + 1)); done
Xvfb ":$display" -screen 0 1024x720x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb=$!
app=
cleanup() {
  [ -n "$app" ] && kill "$app" 2>/dev/null || true
  kill "$xvfb" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
export DISPLAY=":$display"
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done

"$program" "${args[@]}" >"$work/kelvix.log" 2>&1 &
app=$!
for _ in $(seq 100); do
  xwininfo -name Kelvix >/dev/null 2>&1 && break
  kill -0 "$app" 2>/dev/null || { echo "screenshot: kelvix ended early:" >&2; cat "$work/kelvix.log" >&2; exit 1; }
  sleep 0.1
done
xwininfo -name Kelvix >/dev/null 2>&1 || { echo "screenshot: no Kelvix window appeared" >&2; exit 1; }
sleep "$settle"
import -window Kelvix "$out"
echo "screenshot: $out"
