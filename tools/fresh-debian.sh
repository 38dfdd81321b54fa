#!/usr/bin/env bash
# Runs a command of the README in a freshly installed minimal Debian 12, as a new user's
# machine is: a `debootstrap --variant=minbase bookworm` root with nothing else installed,
# the checkout copied in, the command run there with chroot. Proves that the README's
# commands bring everything they need themselves.
#
#   tools/fresh-debian.sh [COMMAND...]       default: tools/setup.sh test
#
# Must run as root (debootstrap, mount, chroot). The root made by debootstrap is cached as a
# tarball in KELVIX_DEBIAN_CACHE (default /var/cache/kelvix) and unpacked afresh for every
# run; delete the tarball to make it again. The packages the command downloads are kept in
# its apt-archives folder. The root is made in a scratch folder under
# KELVIX_SCRATCH (default /var/tmp) and removed afterwards.
#
# The compiler cache: when the host has a ccache folder (or KELVIX_CCACHE_DIR names one) it is
# mounted into the root and used there, so a run after the first compiles only what changed.
# It holds compiler outputs only; what is installed in the root is what the command installs.
# KELVIX_CCACHE_DIR=none leaves it out.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=tools/packages.sh
. tools/packages.sh

[ "$(id -u)" -eq 0 ] || { echo "fresh-debian: must run as root (debootstrap, mount, chroot)" >&2; exit 2; }
[ $# -gt 0 ] || set -- tools/setup.sh test

suite=bookworm
mirror=${DEBIAN_MIRROR:-http://deb.debian.org/debian}
cache_dir=${KELVIX_DEBIAN_CACHE:-/var/cache/kelvix}
tarball="$cache_dir/debian12-minbase-$(dpkg --print-architecture).tar.gz"
ensure_packages "${KELVIX_FRESH_DEBIAN_PACKAGES[@]}"

scratch=$(mktemp -d "${KELVIX_SCRATCH:-/var/tmp}/kelvix-fresh.XXXXXX")
root="$scratch/root"
mounted=()
cleanup() {
  local i
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
    umount "${mounted[i]}" 2>/dev/null || umount -l "${mounted[i]}" || true
  done
  # Never remove through a mount that is still there.
  if findmnt -rn -o TARGET | grep -q "^$scratch/"; then
    echo "fresh-debian: something is still mounted under $scratch; left in place" >&2
  else
    rm -rf "$scratch"
  fi
}
trap cleanup EXIT

started=$(date +%s)
mkdir -p "$root"
if [ -f "$tarball" ]; then
  echo "fresh-debian: unpacking the cached minimal Debian 12 root $tarball"
  tar -xzf "$tarball" -C "$root"
else
  echo "fresh-debian: making a minimal Debian 12 root (debootstrap --variant=minbase $suite)"
  debootstrap --variant=minbase "$suite" "$root" "$mirror"
  mkdir -p "$cache_dir"
  tar -czf "$tarball.tmp" -C "$root" .
  mv "$tarball.tmp" "$tarball"
  echo "fresh-debian: cached it as $tarball"
fi

# What an installed system has besides: its sources with security updates, its host names,
# a resolver configuration.
cat >"$root/etc/apt/sources.list" <<EOF
deb $mirror $suite main
deb $mirror $suite-updates main
deb http://deb.debian.org/debian-security $suite-security main
EOF
echo kelvix-fresh >"$root/etc/hostname"
cat >"$root/etc/hosts" <<'EOF'
127.0.0.1	localhost
127.0.1.1	kelvix-fresh
::1	localhost ip6-localhost ip6-loopback
ff02::1	ip6-allnodes
ff02::2	ip6-allrouters
EOF
cp -L /etc/resolv.conf "$root/etc/resolv.conf"

# The checkout as a user has it: tracked files and new ones not ignored, no build folders;
# at the same path as on the host, so the compiler cache's relative paths match.
src=$PWD
mkdir -p "$root$src"
git ls-files -z --cached --others --exclude-standard | tar --null -T - -cf - | tar -xf - -C "$root$src"

bind() {  # bind SOURCE TARGET-IN-ROOT
  mkdir -p "$root$2"
  mount --bind "$1" "$root$2"
  mounted+=("$root$2")
}
mount -t proc proc "$root/proc" && mounted+=("$root/proc")
mount -t sysfs sysfs "$root/sys" && mounted+=("$root/sys")
bind /dev /dev
bind /dev/pts /dev/pts

# Downloaded packages are kept between runs too (they are only downloads: what is
# installed is what the command installs).
mkdir -p "$cache_dir/apt-archives/partial"
bind "$cache_dir/apt-archives" /var/cache/apt/archives

ccache_env=()
host_ccache=${KELVIX_CCACHE_DIR:-$(command -v ccache >/dev/null && ccache -k cache_dir || true)}
if [ -n "$host_ccache" ] && [ "$host_ccache" != none ] && [ -d "$host_ccache" ]; then
  bind "$host_ccache" /var/cache/ccache
  # With the host's settings, which live outside the cache folder.
  ccache_env=(CCACHE_DIR=/var/cache/ccache)
  setting=$(ccache -k base_dir) && [ -n "$setting" ] && ccache_env+=(CCACHE_BASEDIR="$setting")
  setting=$(ccache -k sloppiness) && [ -n "$setting" ] && ccache_env+=(CCACHE_SLOPPINESS="$setting")
  [ "$(ccache -k hash_dir)" = false ] && ccache_env+=(CCACHE_NOHASHDIR=1)
  echo "fresh-debian: compiler cache $host_ccache mounted"
fi

echo "fresh-debian: running '$*' in $root$src"
prepared=$(date +%s)
status=0
chroot "$root" /usr/bin/env -i HOME=/root LANG=C.UTF-8 TERM="${TERM:-dumb}" CI="${CI:-}" \
  PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin "${ccache_env[@]}" \
  /bin/bash -c 'cd "$0" && exec "$@"' "$src" "$@" </dev/null || status=$?
finished=$(date +%s)
echo "fresh-debian: '$*' exited with $status; root ready in $((prepared - started)) s, command $((finished - prepared)) s"
exit "$status"
