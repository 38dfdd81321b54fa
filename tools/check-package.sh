#!/usr/bin/env bash
# Makes the Debian packages as tools/setup.sh package does (here with warnings as errors) and
# checks them as a user meets them: names and fields, the files each must hold, the headless
# package free of window and display libraries, the programs run from an unpacked copy (the
# headless one scanning the sample network and polling it for a few seconds), the desktop
# entry and the manual pages. Then lintian (tools/check-lintian.sh) and the service
# (tools/check-service.sh). BUILD_DIR (default build-release) is the build. Exits non-zero on
# the first fault found.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=tools/packages.sh
. tools/packages.sh

build_dir=${BUILD_DIR:-build-release}
fail() { echo "check-package: $*" >&2; exit 1; }

ensure_packages "${KELVIX_PACKAGE_CHECK_PACKAGES[@]}"
[ "${KELVIX_PACKAGE_BUILT:-}" = yes ] || KELVIX_WERROR=ON BUILD_DIR="$build_dir" tools/setup.sh package </dev/null

version=$(dpkg-parsechangelog -l debian/changelog -S Version)
cmake_version=$(sed -n 's/^project(kelvix VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[ "$version" = "$cmake_version" ] || fail "debian/changelog says $version, CMakeLists.txt $cmake_version"
arch=$(dpkg --print-architecture)
headless="$build_dir/kelvix-headless_${version}_${arch}.deb"
window="$build_dir/kelvix_${version}_${arch}.deb"
for deb in "$headless" "$window"; do [ -f "$deb" ] || fail "no package $deb"; done

# --- Fields ---
field() { dpkg-deb -f "$1" "$2"; }
has_dep() { [[ ", $1," == *", $2 "* || ", $1," == *", $2,"* ]]; }
for deb in "$headless" "$window"; do
  [ "$(field "$deb" Version)" = "$version" ] || fail "$deb: Version is '$(field "$deb" Version)'"
  [ "$(field "$deb" Architecture)" = "$arch" ] || fail "$deb: Architecture is '$(field "$deb" Architecture)'"
  [ "$(field "$deb" Section)" = electronics ] || fail "$deb: Section is '$(field "$deb" Section)'"
  [ -n "$(field "$deb" Maintainer)" ] || fail "$deb: no Maintainer"
  [[ "$(field "$deb" Depends)" != *-dev* ]] || fail "$deb: Depends names a development package"
done
depends=$(field "$headless" Depends)
echo "kelvix-headless Depends: $depends"
for lib in libc6 libstdc++6 libmosquitto1 libsqlite3-0; do has_dep "$depends" "$lib" || fail "kelvix-headless Depends lacks $lib"; done
! grep -Eiq 'qt6|libx11|libxcb|libgl|wayland|mesa|llvm' <<<"$depends" || fail "kelvix-headless depends on a window or display library"
depends=$(field "$window" Depends)
echo "kelvix Depends: $depends"
for lib in kelvix-headless libqt6core6 libqt6gui6 libqt6widgets6 libqt6charts6 qt6-qpa-plugins; do
  has_dep "$depends" "$lib" || fail "kelvix Depends lacks $lib"
done

# --- Dependency closures: what installing each package pulls onto a minimal system ---
closure() {  # closure DEB...: the packages themselves and every package their Depends reach
  local names=() deps deb
  for deb in "$@"; do
    names+=("$(field "$deb" Package)")
    deps=$(field "$deb" Depends | tr ',' '\n' | sed 's/[(|].*//; s/ //g' | grep -v '^kelvix')
    # Only this machine's own architecture: where dpkg also knows a foreign one (the arm64
    # build enables it), apt-cache would add that architecture's packages to the count.
    # shellcheck disable=SC2086
    apt-cache -o APT::Architectures="$(dpkg --print-architecture)" depends --recurse --no-recommends \
      --no-suggests --no-conflicts --no-breaks --no-replaces --no-enhances $deps | grep -v '^ '
  done
  printf '%s\n' "${names[@]}"
}
headless_closure=$(closure "$headless" | sort -u)
window_closure=$(closure "$headless" "$window" | sort -u)
display=$(grep -Ei '^(libx11|libxcb|libxext|libgl|libegl|libgbm|libwayland|libdrm|mesa|libllvm|libqt6gui)' <<<"$headless_closure" || true)
[ -z "$display" ] || fail "installing kelvix-headless pulls window or display libraries: $display"
echo "dependency closure: kelvix-headless $(wc -l <<<"$headless_closure") packages (none X11, GL, Wayland, Mesa or LLVM)," \
  "kelvix $(wc -l <<<"$window_closure") packages" \
  "($(grep -Eic '^(libx|libgl|libegl|libgbm|libwayland|libdrm|mesa|libllvm|libvulkan)' <<<"$window_closure") of them X11, GL, Wayland, DRM, Mesa, LLVM or Vulkan)"

# --- Contents ---
contents() { dpkg-deb -c "$1" | awk '{print $6}'; }
must_hold() {  # must_hold DEB PATH...
  local deb=$1 list path
  shift
  list=$(contents "$deb")
  for path in "$@"; do grep -qx "\./$path" <<<"$list" || fail "$(basename "$deb") lacks /$path"; done
  ! grep -q -e '^\./usr/local/' -e '/test_' <<<"$list" || fail "test programs or /usr/local paths in $(basename "$deb")"
  local stray
  stray=$(grep -v -e '^\./$' -e '^\./usr/' -e '^\./etc/' -e '^\./lib/$' -e '^\./lib/systemd/' -e '^\./lib/udev/' <<<"$list" || true)
  [ -z "$stray" ] || fail "files outside /usr, /etc, /lib/systemd and /lib/udev in $(basename "$deb"): $stray"
}
docdir=usr/share/doc/kelvix-headless
must_hold "$headless" usr/bin/kelvix-headless usr/bin/kelvix-sim \
  usr/share/man/man1/kelvix-headless.1.gz usr/share/man/man1/kelvix-sim.1.gz \
  "$docdir/copyright" "$docdir/changelog.gz" "$docdir/README.md" "$docdir/network-file.md" "$docdir/lists-file.md" \
  "$docdir/install.md" "$docdir/running.md" "$docdir/adapters.md" "$docdir/mqtt.md" "$docdir/web.md" \
  "$docdir/history-and-charts.md" "$docdir/readings.md" "$docdir/keyboard.md" "$docdir/performance.md" "$docdir/developers.md" \
  "$docdir/examples/two-couplers.json" lib/systemd/system/kelvix.service \
  lib/udev/rules.d/60-kelvix-ds2490.rules usr/share/kelvix/kelvix-alerts.yml usr/share/kelvix/kelvix-dashboard.json
must_hold "$window" usr/bin/kelvix usr/share/applications/kelvix.desktop \
  usr/share/icons/hicolor/scalable/apps/kelvix.svg usr/share/man/man1/kelvix.1.gz \
  usr/share/doc/kelvix/copyright usr/share/doc/kelvix/changelog.gz
contents "$headless" | grep -v '/$'
contents "$window" | grep -v '/$'

# --- Unpacked into a scratch root ---
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg -x "$headless" "$root"
dpkg -x "$window" "$root"
grep -q 'Expat' "$root/usr/share/doc/kelvix/copyright" && grep -q 'The Kelvix developers' "$root/usr/share/doc/kelvix/copyright" ||
  fail "the copyright file does not name the MIT (Expat) licence and its holder"
for program in kelvix kelvix-headless kelvix-sim; do
  file "$root/usr/bin/$program" | grep -q ', stripped' || fail "$program is not stripped"
  out=$(QT_QPA_PLATFORM=offscreen "$root/usr/bin/$program" --version)
  [ "$out" = "$program $version" ] || fail "$program --version printed '$out', not '$program $version'"
  echo "$program --version: $out"
done
! readelf -d "$root/usr/bin/kelvix-headless" | grep -i 'NEEDED.*libQt' || fail "kelvix-headless links Qt"
# The service runs the installed headless program.
grep -qx 'ExecStart=/usr/bin/kelvix-headless .*' "$root/lib/systemd/system/kelvix.service" ||
  fail "the service does not start /usr/bin/kelvix-headless"
# The installed sample network, discovered by the installed program.
sample="$root/$docdir/examples/two-couplers.json"
"$root/usr/bin/kelvix-headless" --data-dir "$root/data" --adapter "sim:$sample" --scan >"$root/scan.txt" ||
  fail "kelvix-headless --scan on the installed sample network failed: $(tail -1 "$root/scan.txt")"
echo "kelvix-headless --scan: $(grep -c 'tag' "$root/scan.txt") tree nodes with a tag; $(tail -1 "$root/scan.txt")"
# A short unattended run on it: settings with a 1 s polling interval, SIGTERM after 6 s.
echo "0,1000,1,3,0,0,0" >"$root/data/set1.txt"
status=0
timeout --preserve-status -s TERM 6 "$root/usr/bin/kelvix-headless" --data-dir "$root/data" --adapter "sim:$sample" \
  --history-days 0 2>"$root/run.txt" || status=$?
[ "$status" -eq 0 ] || fail "kelvix-headless --headless ended with status $status: $(tail -3 "$root/run.txt")"
[ -s "$root/data/log1.txt" ] || fail "the headless run wrote no log1.txt: $(tail -3 "$root/run.txt")"
grep -q 'stopped; the bus session is ended' "$root/run.txt" || fail "the headless run did not end cleanly on SIGTERM"
echo "kelvix-headless run: $(wc -l <"$root/run.txt") status lines, log1.txt $(wc -l <"$root/data/log1.txt") lines, ended on SIGTERM"

# The monitoring files: rules that Prometheus accepts (where its promtool is installed).
if command -v promtool >/dev/null; then
  promtool check rules "$root/usr/share/kelvix/kelvix-alerts.yml" >/dev/null || fail "the installed alert rules do not load"
fi
echo "monitoring: $(grep -c 'alert:' "$root/usr/share/kelvix/kelvix-alerts.yml") alert rules, a dashboard of $(grep -c '"expr"' "$root/usr/share/kelvix/kelvix-dashboard.json") queries"

# --- Desktop entry: valid, and its command and icon are in the package ---
entry="$root/usr/share/applications/kelvix.desktop"
desktop-file-validate "$entry" || fail "desktop-file-validate rejects kelvix.desktop"
exec_program=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$entry")
[ -x "$root/usr/bin/$exec_program" ] || fail "Exec=$exec_program is not a program of the package"
icon=$(sed -n 's/^Icon=//p' "$entry")
[ -f "$root/usr/share/icons/hicolor/scalable/apps/$icon.svg" ] || fail "Icon=$icon has no icon file"

# --- Manual pages: render without a warning, name the version and the installed files ---
for page in kelvix kelvix-headless kelvix-sim; do
  file="$root/usr/share/man/man1/$page.1.gz"
  gzip -t "$file" || fail "$page.1.gz is not a valid gzip file"
  warnings=$(MANWIDTH=80 man --warnings=w -l "$file" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "man $page warns: $warnings"
  text=$(MANWIDTH=80 man -l "$file" 2>/dev/null)
  grep -q "kelvix $version" <<<"$text" || fail "man $page does not name version $version"
  # From the page's source: the rendered text may break a path at its hyphen.
  for named in $(zcat "$file" | sed 's/\\-/-/g' | grep -o "/usr/share/doc/[A-Za-z0-9._/-]*" | sed 's/[.]$//' | sort -u); do
    [ -e "$root$named" ] || fail "man $page names $named, which no package holds"
  done
done
echo "check-package: $headless and $window are sound"

tools/check-lintian.sh "$headless" "$window"
tools/check-service.sh "$headless"
