#!/bin/sh
# Reruns every benchmark behind the performance figures (docs/performance.md, and the history's
# size on disk in docs/history-and-charts.md), with one command:
#
#   tools/figures.sh [BUILD_DIR] [BENCHMARK...]
#
# Builds the benchmark programs in BUILD_DIR (default build; configured RelWithDebInfo
# when it does not exist yet), runs each, and writes their output, with the date and the
# machine they ran on, to BUILD_DIR/figures/<name>.txt and all of it to standard output.
# Naming benchmarks runs only those. A new benchmark for docs/performance.md is one more name
# in BENCHMARKS below (and its line in that page's table).
set -eu

cd "$(dirname "$0")/.."
BUILD=${1:-build}
[ $# -gt 0 ] && shift

BENCHMARKS="ds2480b_front_end regular_cycle discovery absent_sensor special_idle_pass special_due_pass
regular_show_list regular_show_list_qt sim_bus mqtt_publish startup_qt history history_disk"
[ $# -gt 0 ] && BENCHMARKS="$*"

if [ ! -f "$BUILD/build.ninja" ]; then
  cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
for name in $BENCHMARKS; do
  cmake --build "$BUILD" --target "$name"
done

mkdir -p "$BUILD/figures"
machine() {
  echo "date: $(date -u '+%Y-%m-%d %H:%M UTC')"
  echo "machine: $(uname -srm); $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//'); $(nproc) cores;" \
       "$(awk '/MemTotal/ {printf "%.1f GiB", $2 / 1048576}' /proc/meminfo); load $(cut -d' ' -f1-3 /proc/loadavg)"
  echo "build: $(grep -m1 CMAKE_BUILD_TYPE "$BUILD/CMakeCache.txt" | cut -d= -f2), commit $(git rev-parse --short HEAD 2>/dev/null || echo unknown)"
}
for name in $BENCHMARKS; do
  out="$BUILD/figures/$name.txt"
  {
    echo "== $name"
    machine
    case $name in
      *_qt) QT_QPA_PLATFORM=offscreen "$BUILD/bench/$name" --benchmark_repetitions=3 --benchmark_report_aggregates_only=true ;;
      history|history_disk) "$BUILD/bench/$name" ;;
      *) "$BUILD/bench/$name" --benchmark_repetitions=3 --benchmark_report_aggregates_only=true ;;
    esac 2>&1
    echo
  } > "$out"
  cat "$out"
done
