#!/usr/bin/env bash
# The headless package for arm64 (a Raspberry Pi with 64-bit Debian 12): built with Debian's
# cross toolchain and the arm64 libraries (dpkg-buildpackage -aarm64, build profile
# pkg.kelvix.headless: no Qt), its unit tests run by the build under qemu-aarch64 (user
# mode, started by CTest directly: no binfmt registration needed), then the package checked:
# its architecture, no window or display library among its dependencies, and the program
# from an unpacked copy, under qemu, printing its version and scanning the sample network.
#
#   tools/arm64.sh [DPKG-BUILDPACKAGE OPTIONS]     makes build-arm64/kelvix-headless_*_arm64.deb
#
# BUILD_DIR (default build-arm64) is the build folder. Enables the arm64 architecture in dpkg
# and installs what is missing (through sudo when not root).
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=tools/packages.sh
. tools/packages.sh
build_dir=${BUILD_DIR:-build-arm64}
fail() { echo "arm64: $*" >&2; exit 1; }
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)

if ! dpkg --print-foreign-architectures | grep -qx arm64; then
  echo "arm64: enabling the arm64 architecture in dpkg"
  "${sudo[@]}" dpkg --add-architecture arm64
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
fi
arm64_libraries=()
# The C++ runtime for arm64 too: dpkg-shlibdeps reads the packages' dependencies from it.
for pkg in "${KELVIX_HEADLESS_LIBRARY_PACKAGES[@]}" "${KELVIX_TEST_LIBRARY_PACKAGES[@]}" libstdc++6; do
  arm64_libraries+=("$pkg:arm64")
done
ensure_packages "${KELVIX_ARM64_PACKAGES[@]}" "${KELVIX_PACKAGE_PACKAGES[@]}" cmake ninja-build ccache \
  "${KELVIX_HEADLESS_HEADER_PACKAGES[@]}" mosquitto openssl "${arm64_libraries[@]}"

source_dir="$build_dir/source"
rm -rf "$source_dir" && mkdir -p "$source_dir"
tar --exclude=./.git --exclude='./build*' --exclude="./$build_dir" --exclude='./obj-*' -cf - . | tar -xf - -C "$source_dir"
rm -f "$build_dir"/kelvix*.deb "$build_dir"/kelvix*.changes "$build_dir"/kelvix*.buildinfo
if command -v ccache >/dev/null; then
  export CCACHE_DIR=${CCACHE_DIR:-$(ccache -k cache_dir)}
fi
started=$(date +%s)
# The tests run in the build (debian/rules gives CTest the emulator); warnings are errors.
(cd "$source_dir" && KELVIX_WERROR=ON dpkg-buildpackage -b --no-sign -aarm64 -Ppkg.kelvix.headless "$@")
built=$(date +%s)

deb=$(ls "$build_dir"/kelvix-headless_*_arm64.deb 2>/dev/null) || fail "no kelvix-headless arm64 package"
echo "arm64: made $deb in $((built - started)) s"
[ "$(dpkg-deb -f "$deb" Architecture)" = arm64 ] || fail "Architecture is $(dpkg-deb -f "$deb" Architecture)"
depends=$(dpkg-deb -f "$deb" Depends)
echo "arm64: Depends: $depends"
! grep -Eiq 'qt6|libx11|libxcb|libgl|wayland|mesa|llvm' <<<"$depends" || fail "a window or display library among the dependencies"

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg -x "$deb" "$root"
file "$root/usr/bin/kelvix-headless" | grep -q 'ARM aarch64' || fail "kelvix-headless is not an arm64 program"
# The arm64 libraries dpkg installed (libc6:arm64 and the rest), as on the Pi.
qemu=(qemu-aarch64-static -L /)
version=$("${qemu[@]}" "$root/usr/bin/kelvix-headless" --version)
echo "arm64: under qemu: $version"
"${qemu[@]}" "$root/usr/bin/kelvix-headless" --data-dir "$root/data" \
  --adapter "sim:$root/usr/share/doc/kelvix-headless/examples/two-couplers.json" --scan >"$root/scan.txt" ||
  fail "kelvix-headless --scan under qemu failed"
echo "arm64: under qemu: --scan found $(grep -c 'tag' "$root/scan.txt" || true) tree nodes with a tag; $(tail -1 "$root/scan.txt")"
echo "arm64: $deb is sound"
tools/check-lintian.sh "$deb"
