#!/usr/bin/env bash
# Sets up a Debian 12 machine for Kelvix and builds it into ./build, then either starts
# the program or runs every test headless.
#
#   tools/setup.sh run [KELVIX OPTIONS]   install what is missing, build, start kelvix
#   tools/setup.sh test                   install what is missing, build, run all tests
#
# Packages are installed with apt-get (through sudo when not root), only those missing.
# BUILD_DIR and BUILD_TYPE (default RelWithDebInfo) choose the build.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=tools/packages.sh
. tools/packages.sh

mode=${1:-run}
[ $# -gt 0 ] && shift
build_dir=${BUILD_DIR:-build}
build_type=${BUILD_TYPE:-RelWithDebInfo}

case "$mode" in
  run | test) ;;
  *) echo "usage: tools/setup.sh run [kelvix options] | tools/setup.sh test" >&2; exit 2 ;;
esac

ensure_packages "${KELVIX_BUILD_PACKAGES[@]}"

cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE="$build_type"

if [ "$mode" = run ]; then
  # The program alone: an operator who wants to run it need not wait for the tests.
  cmake --build "$build_dir" --target kelvix
  exec "$build_dir/src/kelvix" "$@"
fi

cmake --build "$build_dir"

export QT_QPA_PLATFORM=offscreen
ctest --test-dir "$build_dir" --output-on-failure -j "$(nproc)"
