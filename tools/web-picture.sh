#!/usr/bin/env bash
# Makes the README's picture of the web page: Kelvix headless on the built-in demo network
# with --http on a free loopback port, both lists polled (as tools/readme-picture.sh sets
# them up), then Debian's chromium (headless) photographs the page with the first
# thermometer's chart open over the last SPAN seconds, after SETTLE seconds of polling.
#
#   tools/web-picture.sh [OUTPUT.png]      (default docs/kelvix-web.png)
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-docs/kelvix-web.png}
program=${KELVIX:-build/src/kelvix}
settle=${SETTLE:-120}
span=${SPAN:-150}
data=$(mktemp -d)
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
printf '1,1000,2,100,1,1,5\r\n' >"$data/set1.txt"
# The lists file: the DS18B20s in the regular list, the DS18S20 and the DS2438 in the special.
"$program" --scan --data-dir "$data" | awk '
BEGIN { part = 0; rows = 0; nodes = 0 }
part == 0 && $0 == "" { part = 1; next }
part == 0 { outline[rows++] = $0; next }
part == 1 && /^ *[^ ].*\[.*\]/ {
  match($0, /^ */); depth = RLENGTH / 2
  line = substr($0, RLENGTH + 1)
  name = line; sub(/ \[.*$/, "", name)
  key = line; sub(/^[^[]*\[/, "", key); sub(/\].*$/, "", key)
  nodes++; chain[depth] = name
  path = chain[0]; for (d = 1; d <= depth; d++) path = path "\\" chain[d]
  nodeName[nodes] = name; nodeKey[nodes] = key; nodePath[nodes] = path
}
END {
  split(outline[1], root, ",")
  out = root[2] ","
  for (r = 0; r < rows; r++) out = out outline[r] ","
  nr = 0; ns = 0
  for (i = 1; i <= nodes; i++) {
    family = substr(nodeKey[i], 1, 2)
    row = nodeName[i] "," i "," nodeKey[i] ","
    if (family == "28") { reg[nr] = row nr "," nodePath[i] ","; nr++ }
    else if (family == "26" || family == "10") { spc[ns] = row ns "," nodePath[i] ","; ns++ }
  }
  out = out nr ","; for (r = 0; r < nr; r++) out = out reg[r]
  out = out ns ","; for (r = 0; r < ns; r++) out = out spc[r]
  printf "%s\r\n", out
}
' >"$data/set2.txt"
"$program" --headless --data-dir "$data" --http "127.0.0.1:$port" 2>"$data/kelvix.txt" &
pid=$!
trap 'kill $pid 2>/dev/null; wait $pid 2>/dev/null; rm -rf "$data"' EXIT
sleep "$settle"
rom=$(grep -o '28[0-9A-F]\{14\}' "$data/set2.txt" | head -1)
chromium --headless --no-sandbox --disable-gpu --hide-scrollbars --user-data-dir="$data/chrome" \
  --virtual-time-budget=8000 --window-size=1100,1000 --screenshot="$(realpath -m "$out")" \
  "http://127.0.0.1:$port/#chart=$rom:$span" 2>/dev/null
echo "$out"
