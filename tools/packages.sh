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

# What building and testing Kelvix needs, in groups; the arm64 build (tools/arm64.sh) takes
# the library groups for arm64. A new library goes into the group of the program that links
# it, and into Build-Depends in debian/control.
# Libraries the headless program links (it is built for arm64 too): each for the target's
# architecture ...
# pkg-config gives cpp-httplib's build flags (for arm64 too: the cross build's own).
KELVIX_HEADLESS_LIBRARY_PACKAGES=(libmosquitto-dev libsqlite3-dev libusb-1.0-0-dev libcpp-httplib-dev pkg-config)
# ... and header-only ones (Architecture: all, the same for every target).
KELVIX_HEADLESS_HEADER_PACKAGES=(nlohmann-json3-dev libcli11-dev)
# Libraries the window program links besides. qt6-charts-dev only recommends
# libqt6opengl6-dev, but Qt6Charts' CMake files require it.
KELVIX_WINDOW_LIBRARY_PACKAGES=(qt6-base-dev qt6-charts-dev libqt6opengl6-dev)
# The test libraries (for arm64 too) and the benchmark library.
KELVIX_TEST_LIBRARY_PACKAGES=(libgtest-dev libgmock-dev)
# The build's tools, and what the tests run: a font for the window tests, Debian's broker
# and openssl for the MQTT tests (they make their certificates); Debian's chromium (headless)
# and a Prometheus server with its promtool for the web and monitoring tests.
KELVIX_TOOL_PACKAGES=(cmake ninja-build g++ ccache)
KELVIX_BUILD_PACKAGES=("${KELVIX_TOOL_PACKAGES[@]}" "${KELVIX_HEADLESS_LIBRARY_PACKAGES[@]}"
                       "${KELVIX_HEADLESS_HEADER_PACKAGES[@]}" "${KELVIX_WINDOW_LIBRARY_PACKAGES[@]}"
                       "${KELVIX_TEST_LIBRARY_PACKAGES[@]}" libbenchmark-dev fonts-dejavu-core mosquitto openssl
                       chromium prometheus)
# Of those, what only the tests and benchmarks need: a build for installation leaves them out.
# The MQTT tests run Debian's broker and make their certificates with openssl.
# The web tests load the page in chromium and check /metrics with promtool and a Prometheus server;
# the monitoring tests run the alert rules in promtool and the dashboard's queries in Prometheus.
KELVIX_TEST_PACKAGES=(libgtest-dev libgmock-dev libbenchmark-dev mosquitto openssl chromium prometheus)
# What making the Debian packages needs besides (debhelper, dpkg-buildpackage; dpkg-shlibdeps
# computes their dependencies). dpkg-buildpackage checks for build-essential itself, which
# dpkg-dev only recommends, and packages are installed without recommends.
KELVIX_PACKAGE_PACKAGES=(dpkg-dev debhelper file build-essential)
# What checking the package needs besides (tools/check-package.sh).
KELVIX_PACKAGE_CHECK_PACKAGES=(desktop-file-utils man-db groff-base)
# What the screenshot tool needs besides.
KELVIX_SCREENSHOT_PACKAGES=(xvfb xauth x11-utils imagemagick)
# What the arm64 build needs on the host besides the arm64 libraries: Debian's cross
# toolchain and the user-mode emulator the tests run in.
KELVIX_ARM64_PACKAGES=(crossbuild-essential-arm64 qemu-user-static)
# What checking the packages needs (tools/check-lintian.sh, tools/check-service.sh).
KELVIX_LINT_PACKAGES=(lintian)
KELVIX_SERVICE_CHECK_PACKAGES=(systemd)
# What tools/fresh-debian.sh needs on the host to make a minimal Debian 12 root.
KELVIX_FRESH_DEBIAN_PACKAGES=(debootstrap)
