#!/usr/bin/env bash
# Makes the README's picture: Kelvix on the built-in demo network while it polls.
#
#   tools/readme-picture.sh [OUTPUT.png]      (default docs/kelvix-window.png)
#
# Starts from a fresh data folder whose settings say: group polling, 1000 ms conversion,
# a cycle every 2 s, 100 retries, autostart on, autoload off, special interval 5 s. So the
# regular list is filled from the tree at start-up and polled at once; the picture is taken
# after a few cycles (SETTLE seconds, default 8).
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-docs/kelvix-window.png}
data=$(mktemp -d)
trap 'rm -rf "$data"' EXIT
printf '1,1000,2,100,1,0,5\r\n' >"$data/set1.txt"
SETTLE=${SETTLE:-8} tools/screenshot.sh "$out" --data-dir "$data"
