#!/usr/bin/env bash
# Checks the service of the headless package as systemd and dpkg meet it: the unit passes
# `systemd-analyze verify`, scores at most 4.0 in `systemd-analyze security --offline`, and
# the maintainer scripts do what Debian's services do (systemd reloaded after install and
# removal, the service stopped on remove, disabled and its state purged on purge, never
# enabled on install).
#
#   tools/check-service.sh kelvix-headless_VERSION_ARCH.deb
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=tools/packages.sh
. tools/packages.sh
deb=${1:?usage: tools/check-service.sh kelvix-headless_VERSION_ARCH.deb}
fail() { echo "check-service: $*" >&2; exit 1; }
ensure_packages "${KELVIX_SERVICE_CHECK_PACKAGES[@]}"
max_score=4.0

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg -x "$deb" "$root/files"
dpkg-deb -e "$deb" "$root/control"
unit="$root/files/lib/systemd/system/kelvix.service"
[ -f "$unit" ] || fail "no lib/systemd/system/kelvix.service in $deb"

# verify checks the unit against the host's units, its program and its Documentation= page;
# a copy of the unit names the unpacked program, and man looks in the unpacked pages.
mkdir -p "$root/verify"
sed "s|^ExecStart=/|ExecStart=$root/files/|" "$unit" >"$root/verify/kelvix.service"
MANPATH="$root/files/usr/share/man" systemd-analyze verify "$root/verify/kelvix.service" ||
  fail "systemd-analyze verify rejects kelvix.service"
echo "check-service: systemd-analyze verify: no complaint"
score_line=$(cd "$root/files/lib/systemd/system" && systemd-analyze security --offline=true --no-pager kelvix.service 2>&1 | grep 'Overall exposure level') ||
  fail "systemd-analyze security gave no score"
score=$(grep -Eo '[0-9]+\.[0-9]+' <<<"$score_line" | head -1)
echo "check-service: $score_line"
awk -v s="$score" -v m="$max_score" 'BEGIN { exit !(s <= m) }' || fail "exposure $score is over $max_score"

# Maintainer scripts, as dh_installsystemd writes them.
script() { cat "$root/control/$1" 2>/dev/null || true; }
grep -q 'systemctl --system daemon-reload' <<<"$(script postinst)" || fail "postinst does not reload systemd"
grep -q 'systemctl --system daemon-reload' <<<"$(script postrm)" || fail "postrm does not reload systemd"
grep -q 'deb-systemd-invoke stop.*kelvix.service' <<<"$(script prerm)" || fail "prerm does not stop the service on remove"
grep -q 'deb-systemd-helper purge.*kelvix.service' <<<"$(script postrm)" || fail "postrm does not purge the service's state"
# Enabled again on upgrade only where it was enabled: the enabling sits under the test for
# a unit installed before (dh_installsystemd --no-enable), never on a first install.
grep -q "deb-systemd-helper debian-installed 'kelvix.service'" <<<"$(script postinst)" ||
  fail "postinst may enable the service on a first install"
echo "check-service: maintainer scripts reload systemd, stop on remove, purge on purge, enable only what was enabled"
