#!/usr/bin/env bash
# What one open web page costs the real program: kelvix-headless polls 100 simulated DS18B20
# (a cycle every 15 s) with --http on a loopback port; the CPU and the wake-ups of its
# threads other than the polling one (the server's, the history's) are read from
# /proc/PID/task/*/schedstat and status over SECONDS without a page, then over SECONDS with
# one page open in headless chromium. Prints both, per second.
#
#   tools/idle-page.sh [PROGRAM] [SECONDS]     (default build/src/kelvix-headless, 60)
set -euo pipefail
cd "$(dirname "$0")/.."
program=$(realpath "${1:-build/src/kelvix-headless}")
seconds=${2:-60}
port=${PORT:-18181}
command -v chromium >/dev/null || { echo "idle-page: chromium is not installed" >&2; exit 1; }
work=$(mktemp -d)
trap 'kill "$browser" "$kelvix" 2>/dev/null || true; rm -rf "$work"' EXIT
browser=0 kelvix=0

python3 - "$work/net.json" <<'EOF'
import json, sys
devices = [{"name": "t%03d" % i, "family": "28", "serial": "%012X" % (0x100 + i), "temperature": 15 + i * 0.25}
           for i in range(100)]
json.dump({"devices": devices}, open(sys.argv[1], "w"))
EOF
mkdir "$work/data"
# Group method, 750 ms, 3 s after each cycle of about 12 s of bus time, autostart, autoload.
echo 1,750,3,10,1,1,0 > "$work/data/set1.txt"
"$program" --data-dir "$work/data" --adapter "sim:$work/net.json" --scan --write-lists > /dev/null
"$program" --headless --data-dir "$work/data" --adapter "sim:$work/net.json" --http "127.0.0.1:$port" \
  2> "$work/stderr.txt" &
kelvix=$!

# CPU nanoseconds and voluntary context switches of every thread but the polling one.
snap() {
  local ns=0 woken=0 task
  for task in /proc/$kelvix/task/*; do
    [ "${task##*/}" = "$kelvix" ] && continue
    ns=$((ns + $(cut -d' ' -f1 "$task/schedstat")))
    woken=$((woken + $(awk '/^voluntary_ctxt_switches/ {print $2}' "$task/status")))
  done
  echo "$ns $woken"
}
report() {
  echo "$1: $(( ($4 - $2) / 1000 / seconds )) µs of CPU and $(( ($5 - $3) / seconds )) wake-ups a second"
}

sleep 20
read -r n0 w0 < <(snap); sleep "$seconds"; read -r n1 w1 < <(snap)
report "no page" "$n0" "$w0" "$n1" "$w1"
chromium --headless --no-sandbox --disable-gpu --user-data-dir="$work/chrome" --remote-debugging-port=0 \
  "http://127.0.0.1:$port/" > /dev/null 2>&1 &
browser=$!
sleep 10
read -r n2 w2 < <(snap); sleep "$seconds"; read -r n3 w3 < <(snap)
report "one page open" "$n2" "$w2" "$n3" "$w3"
