# Shared by the tools: installs the Debian packages given that are not installed yet.
# Uses apt-get directly as root and through sudo otherwise; does nothing when all are there.
ensure_packages() {
  local missing=() pkg
  for pkg in "$@"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing missing Debian packages: ${missing[*]}"
  local sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
}

# What building and testing Kelvix needs.
KELVIX_BUILD_PACKAGES=(cmake ninja-build g++ qt6-base-dev libgtest-dev libgmock-dev libbenchmark-dev
                       nlohmann-json3-dev ccache fonts-dejavu-core libmosquitto-dev mosquitto openssl
                       libsqlite3-dev qt6-charts-dev libqt6opengl6-dev)
# (qt6-charts-dev only recommends libqt6opengl6-dev, but Qt6Charts' CMake files require it.)
# Of those, what only the tests and benchmarks need: a build for installation leaves them out.
# The MQTT tests run Debian's broker and make their certificates with openssl.
KELVIX_TEST_PACKAGES=(libgtest-dev libgmock-dev libbenchmark-dev mosquitto openssl)
# What making the Debian package needs besides (dpkg-shlibdeps computes its dependencies).
KELVIX_PACKAGE_PACKAGES=(dpkg-dev file)
# What checking the package needs besides (tools/check-package.sh).
KELVIX_PACKAGE_CHECK_PACKAGES=(desktop-file-utils man-db groff-base)
# What the screenshot tool needs besides.
KELVIX_SCREENSHOT_PACKAGES=(xvfb xauth x11-utils imagemagick)
# What tools/fresh-debian.sh needs on the host to make a minimal Debian 12 root.
KELVIX_FRESH_DEBIAN_PACKAGES=(debootstrap)
