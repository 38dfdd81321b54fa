#!/usr/bin/env bash
# Makes docs/web.md's picture of the web page: Kelvix headless on the built-in demo network
# with --http on a free loopback port, both lists polled (as tools/readme-picture.sh sets
# them up), then Debian's chromium (headless) photographs the page with the first
# thermometer's chart open over the last SPAN seconds, after SETTLE seconds of polling.
#
#   tools/web-picture.sh [OUTPUT.png]      (default docs/kelvix-web.png)
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=tools/demo-data.sh
source tools/demo-data.sh
out=${1:-docs/kelvix-web.png}
program=${KELVIX:-build/src/kelvix}
settle=${SETTLE:-120}
span=${SPAN:-150}
data=$(mktemp -d)
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
demo_data "$program" "$data"
"$program" --headless --data-dir "$data" --http "127.0.0.1:$port" 2>"$data/kelvix.txt" &
pid=$!
trap 'kill $pid 2>/dev/null; wait $pid 2>/dev/null; rm -rf "$data"' EXIT
sleep "$settle"
rom=$(grep -o '28[0-9A-F]\{14\}' "$data/set2.txt" | head -1)
chromium --headless --no-sandbox --disable-gpu --hide-scrollbars --user-data-dir="$data/chrome" \
  --virtual-time-budget=8000 --window-size=1100,1000 --screenshot="$(realpath -m "$out")" \
  "http://127.0.0.1:$port/#chart=$rom:$span" 2>/dev/null
echo "$out"
