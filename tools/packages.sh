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
                       nlohmann-json3-dev ccache fonts-dejavu-core libsqlite3-dev qt6-charts-dev)
# What the screenshot tool needs besides.
KELVIX_SCREENSHOT_PACKAGES=(xvfb xauth x11-utils imagemagick)
