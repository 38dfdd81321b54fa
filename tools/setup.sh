#!/usr/bin/env bash
# Sets up a Debian 12 machine for Kelvix and builds it, then starts the program, runs every
# test headless, or makes the Debian package.
#
#   tools/setup.sh run [KELVIX OPTIONS]   install what is missing, build, start kelvix
#   tools/setup.sh test                   install what is missing, build, run all tests
#   tools/setup.sh package [DPKG-BUILDPACKAGE OPTIONS]
#                                         install what is missing, build, make the two .deb
#                                         packages (kelvix-headless, kelvix) with debhelper
#
# Packages are installed with apt-get (through sudo when not root), only those missing.
# BUILD_DIR and BUILD_TYPE choose the build: ./build and RelWithDebInfo for run and test,
# ./build-package (Debian's flags, without tests) for package. The test build treats warnings as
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
  # debhelper builds from a copy of the source tree inside the build folder, so its work
  # files and the packages (written beside the tree) stay in there.
  source_dir="$build_dir/source"
  rm -rf "$source_dir" && mkdir -p "$source_dir"
  tar --exclude=./.git --exclude='./build*' --exclude="./$build_dir" --exclude='./obj-*' -cf - . | tar -xf - -C "$source_dir"
  rm -f "$build_dir"/kelvix*.deb "$build_dir"/kelvix*.changes "$build_dir"/kelvix*.buildinfo
  # debhelper gives the build a HOME of its own; the compiler cache stays the user's.
  if command -v ccache >/dev/null; then
    export CCACHE_DIR=${CCACHE_DIR:-$(ccache -k cache_dir)}
    base=$(ccache -k base_dir) && [ -n "$base" ] && export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$base}
  fi
  # Release flags are Debian's (dpkg-buildflags: -O2, fortify, stack protector, relro,
  # bind-now); the tests ran elsewhere. KELVIX_MAINTAINER and KELVIX_WERROR reach debian/rules.
  (cd "$source_dir" && DEB_BUILD_OPTIONS="nocheck ${DEB_BUILD_OPTIONS:-}" KELVIX_WERROR="${KELVIX_WERROR:-OFF}" \
     dpkg-buildpackage -b --no-sign -Pnocheck "$@")
  echo "Made:" "$build_dir"/kelvix*.deb
  echo "Install them with: sudo apt install ./$build_dir/kelvix-headless_*.deb ./$build_dir/kelvix_*.deb"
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
