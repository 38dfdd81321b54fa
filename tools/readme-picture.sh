#!/usr/bin/env bash
# Makes the README's picture: Kelvix on the built-in demo network while it polls both lists.
#
#   tools/readme-picture.sh [OUTPUT.png]      (default docs/kelvix-window.png)
#
# Starts from a fresh data folder whose settings say: group polling, 1000 ms conversion,
# a cycle every 2 s, 100 retries, autostart and autoload on, special interval 5 s; and whose
# lists file, made from `kelvix --scan` of the same network, lists the DS18B20s in the
# regular list and the DS18S20 and the DS2438 in the special list. So both lists are polled
# from the start; the picture is taken after a few cycles (SETTLE seconds, default 8).
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=tools/demo-data.sh
source tools/demo-data.sh
out=${1:-docs/kelvix-window.png}
program=${KELVIX:-build/src/kelvix}
data=$(mktemp -d)
trap 'rm -rf "$data"' EXIT
demo_data "$program" "$data"
SETTLE=${SETTLE:-8} tools/screenshot.sh "$out" --data-dir "$data"
