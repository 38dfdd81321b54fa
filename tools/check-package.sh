#!/usr/bin/env bash
# Makes the Debian package as tools/setup.sh package does (a Release build, here with warnings
# as errors) and checks it as a user would meet it: its name and fields, the files it must
# hold, the programs run from an unpacked copy, the desktop entry and both manual pages.
# BUILD_DIR (default build-release) is the build. Exits non-zero on the first fault found.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=tools/packages.sh
. tools/packages.sh

build_dir=${BUILD_DIR:-build-release}
fail() { echo "check-package: $*" >&2; exit 1; }

ensure_packages "${KELVIX_PACKAGE_CHECK_PACKAGES[@]}"
KELVIX_WERROR=ON BUILD_DIR="$build_dir" tools/setup.sh package </dev/null

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build_dir/CMakeCache.txt")
arch=$(dpkg --print-architecture)
deb="$build_dir/kelvix_${version}_${arch}.deb"
{ [ -n "$version" ] && [ -f "$deb" ]; } || fail "no package $deb"

# --- Fields ---
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = kelvix ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = "$version" ] || fail "Version is '$(field Version)', the build says $version"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture is '$(field Architecture)'"
depends=$(field Depends)
echo "Depends: $depends"
for lib in libc6 libstdc++6 libqt6core6 libqt6gui6 libqt6widgets6 qt6-qpa-plugins libmosquitto1; do
  [[ ", $depends," == *", $lib "* || ", $depends," == *", $lib,"* ]] || fail "Depends lacks $lib"
done
[[ "$depends" != *-dev* ]] || fail "Depends names a development package"

# --- Contents ---
contents=$(dpkg-deb -c "$deb" | awk '{print $NF}')
echo "$contents" | grep -v '/$'
for path in usr/bin/kelvix usr/bin/kelvix-sim \
            usr/share/applications/kelvix.desktop \
            usr/share/icons/hicolor/scalable/apps/kelvix.svg \
            usr/share/man/man1/kelvix.1.gz usr/share/man/man1/kelvix-sim.1.gz \
            usr/share/doc/kelvix/network-file.md usr/share/doc/kelvix/lists-file.md \
            usr/share/doc/kelvix/examples/two-couplers.json \
            usr/lib/systemd/system/kelvix.service \
            usr/lib/udev/rules.d/60-kelvix-ds2490.rules; do
  grep -qx "\./$path" <<<"$contents" || fail "the package lacks /$path"
done
stray=$(grep -v -e '^\./$' -e '^\./usr/' -e '^\./etc/' <<<"$contents" || true)
[ -z "$stray" ] || fail "files outside /usr and /etc: $stray"
! grep -q -e '^\./usr/local/' -e '/test_' <<<"$contents" || fail "test programs or /usr/local paths in the package"

# --- Unpacked into a scratch root ---
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg -x "$deb" "$root"
for program in kelvix kelvix-sim; do
  file "$root/usr/bin/$program" | grep -q ', stripped' || fail "$program is not stripped"
  out=$("$root/usr/bin/$program" --version)
  [ "$out" = "$program $version" ] || fail "$program --version printed '$out', not '$program $version'"
  echo "$program --version: $out"
done
# The service runs the installed program without a window.
grep -qx 'ExecStart=/usr/bin/kelvix --headless .*' "$root/usr/lib/systemd/system/kelvix.service" ||
  fail "the service does not start /usr/bin/kelvix --headless"
# The installed sample network, discovered by the installed program (no window).
"$root/usr/bin/kelvix" --data-dir "$root/data" \
  --adapter "sim:$root/usr/share/doc/kelvix/examples/two-couplers.json" --scan >"$root/scan.txt" ||
  fail "kelvix --scan on the installed sample network failed: $(tail -1 "$root/scan.txt")"

# --- Desktop entry: valid, and its command and icon are in the package ---
entry="$root/usr/share/applications/kelvix.desktop"
desktop-file-validate "$entry" || fail "desktop-file-validate rejects kelvix.desktop"
exec_program=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$entry")
[ -x "$root/usr/bin/$exec_program" ] || fail "Exec=$exec_program is not a program of the package"
icon=$(sed -n 's/^Icon=//p' "$entry")
[ -f "$root/usr/share/icons/hicolor/scalable/apps/$icon.svg" ] || fail "Icon=$icon has no icon file"

# --- Manual pages: render without a warning, and name the version ---
for page in kelvix kelvix-sim; do
  file="$root/usr/share/man/man1/$page.1.gz"
  gzip -t "$file" || fail "$page.1.gz is not a valid gzip file"
  warnings=$(MANWIDTH=80 man --warnings=w -l "$file" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "man $page warns: $warnings"
  text=$(MANWIDTH=80 man -l "$file" 2>/dev/null)
  grep -q "kelvix $version" <<<"$text" || fail "man $page does not name version $version"
  grep -q "/usr/share/doc/kelvix/network-file.md" <<<"$text" || fail "man $page does not name the installed network-file description"
done
echo "check-package: $deb is sound"
