#!/usr/bin/env bash
# Runs lintian on the Debian packages given and prints every tag it reports. Fails on any
# error or warning, and on any informational tag not accepted below; each accepted tag is
# explained in docs/install.md ("Debian conventions").
#
#   tools/check-lintian.sh PACKAGE.deb...
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=tools/packages.sh
. tools/packages.sh
[ $# -gt 0 ] || { echo "usage: tools/check-lintian.sh PACKAGE.deb..." >&2; exit 2; }
ensure_packages "${KELVIX_LINT_PACKAGES[@]}"

# Accepted tags (any severity), with the reason in docs/install.md.
accepted=(
  # The service relies on systemd for its user, its state folder and its sandbox; a
  # sysvinit script would run the program as root without any of them.
  package-supports-alternative-init-but-no-init.d-script
  # The history's SQL is built from fragments that the compiler stores side by side
  # ("... CASE WHe..."): lintian's spelling check reads a misspelt "When" in the binary.
  spelling-error-in-binary
)
# The Maintainer of debian/control is a placeholder for whoever publishes the packages
# (KELVIX_MAINTAINER sets theirs); lintian rightly calls its address bogus, and only that is
# accepted while it stands.
placeholder=$(sed -n 's/^Maintainer: //p' debian/control)
for deb in "$@"; do
  if [ "$(dpkg-deb -f "$deb" Maintainer)" = "$placeholder" ]; then
    accepted+=(bogus-mail-host bogus-mail-host-in-debian-changelog)
    echo "check-lintian: $(basename "$deb") has the placeholder Maintainer '$placeholder':" \
      "bogus-mail-host and bogus-mail-host-in-debian-changelog accepted"
  fi
done
status=0
report=$(lintian --info --display-info --pedantic --tag-display-limit 0 "$@" 2>&1) || true
echo "lintian on $*:"
[ -n "$report" ] && echo "$report" || echo "  (no tags)"
while read -r line; do
  [ -n "$line" ] || continue
  [[ "$line" =~ ^([EWIPXO]):\ [^:]+:\ ([a-z0-9.+-]+) ]] || continue
  severity=${BASH_REMATCH[1]} tag=${BASH_REMATCH[2]}
  [[ " ${accepted[*]} " == *" $tag "* ]] && continue
  case "$severity" in
    E | W) echo "check-lintian: not accepted: $line" >&2; status=1 ;;
    I | P) echo "check-lintian: informational tag not accepted: $line" >&2; status=1 ;;
  esac
done <<<"$report"
[ "$status" -eq 0 ] && echo "check-lintian: no errors, no warnings, only accepted tags"
exit "$status"
