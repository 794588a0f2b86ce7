# Sourced by the project's scripts: ensure_packages PKG... installs, with
# apt-get, the Debian packages among PKG that are not installed yet, saying
# which. Uses sudo when not run as root.
ensure_packages() {
  local missing=() pkg
  for pkg in "$@"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing Debian packages: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# What every build needs, and what the Qt program adds.
BUILD_PACKAGES=(cmake ninja-build g++ git)
QT_PACKAGES=(qt6-base-dev qt6-base-dev-tools libgl-dev)
TEST_PACKAGES=(googletest)
BENCH_PACKAGES=(libbenchmark-dev gnuplot-nox python3)
