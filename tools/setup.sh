#!/usr/bin/env bash
# Sets up a Debian 12 machine for Kelvix and builds it, then starts the program, runs every
# test headless, or makes the Debian package.
#
#   tools/setup.sh run [KELVIX OPTIONS]   install what is missing, build, start kelvix
#   tools/setup.sh test                   install what is missing, build, run all tests
#   tools/setup.sh package                install what is missing, build, make the .deb
#
# Packages are installed with apt-get (through sudo when not root), only those missing.
# BUILD_DIR and BUILD_TYPE choose the build: ./build and RelWithDebInfo for run and test,
# ./build-package and Release (without tests) for package. The test build treats warnings as
# errors; KELVIX_WERROR=ON does so for the package build too (CI).
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=tools/packages.sh
. tools/packages.sh

mode=${1:-run}
[ $# -gt 0 ] && shift

case "$mode" in
  run | test)
    build_dir=${BUILD_DIR:-build}
    build_type=${BUILD_TYPE:-RelWithDebInfo}
    ;;
  package)
    build_dir=${BUILD_DIR:-build-package}
    build_type=${BUILD_TYPE:-Release}
    ;;
  *) echo "usage: tools/setup.sh run [kelvix options] | tools/setup.sh test | tools/setup.sh package" >&2; exit 2 ;;
esac

if [ "$mode" = package ]; then
  # What the programs need, without the test libraries, and the packaging tools.
  needed=()
  for pkg in "${KELVIX_BUILD_PACKAGES[@]}"; do
    [[ " ${KELVIX_TEST_PACKAGES[*]} " == *" $pkg "* ]] || needed+=("$pkg")
  done
  ensure_packages "${needed[@]}" "${KELVIX_PACKAGE_PACKAGES[@]}"
  cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE="$build_type" -DBUILD_TESTING=OFF \
    -DCMAKE_INSTALL_PREFIX=/usr -DKELVIX_WERROR="${KELVIX_WERROR:-OFF}"
  cmake --build "$build_dir"
  rm -f "$build_dir"/kelvix_*.deb
  (cd "$build_dir" && cpack -G DEB)
  deb=$(ls "$build_dir"/kelvix_*.deb)
  echo "Made $deb; install it with: sudo apt install ./$deb"
  exit 0
fi

ensure_packages "${KELVIX_BUILD_PACKAGES[@]}"

if [ "$mode" = run ]; then
  cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE="$build_type"
  # The program alone: an operator who wants to run it need not wait for the tests.
  cmake --build "$build_dir" --target kelvix
  exec "$build_dir/src/kelvix" "$@"
fi

cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE="$build_type" -DKELVIX_WERROR=ON
cmake --build "$build_dir"

export QT_QPA_PLATFORM=offscreen
ctest --test-dir "$build_dir" --output-on-failure -j "$(nproc)"
