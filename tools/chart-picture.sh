#!/usr/bin/env bash
# Makes docs/history-and-charts.md's chart picture: a day of the demo network polled in virtual time by the
# real window with the history on, then the chart of a row opened from the list's menu.
#
#   tools/chart-picture.sh [OUTPUT.png]      (default docs/kelvix-chart.png)
#
# Runs on Qt's offscreen platform: no display needed. PROGRAM (default
# build/src/kelvix-chart-picture) names the picture maker.
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-docs/kelvix-chart.png}
program=${PROGRAM:-build/src/kelvix-chart-picture}
[ -x "$program" ] || { echo "chart-picture: $program is not built (ninja -C build kelvix-chart-picture)" >&2; exit 1; }
QT_QPA_PLATFORM=offscreen "$program" "$out"
