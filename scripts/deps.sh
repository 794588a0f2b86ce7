#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The one place that knows which Debian packages each preset and each CI leg
# needs, and installs those that are missing.
#
#   scripts/deps.sh NAME...          installs the packages of the named presets
#                                    and legs (with apt-get; sudo when not root)
#   scripts/deps.sh --print NAME...  prints them, one line, installs nothing
#   source scripts/deps.sh           defines deps_for, install_deps and
#                                    ensure_packages for the sourcing script
#
# Presets: dev release asan tsan shared portable-wait-word mingw mingw-shared
# arm64 bench run (run: scripts/run.sh); deb: what building the Debian package
# adds to run; libdebs: what building the libraries' packages needs
# (scripts/libpackages.sh).
# CI legs: format docs stress model relacy e2e package libpackages abi bench-smoke,
# and windows-e2e, installer, consumers.
#
# SIMPLE_SKIP_DEPS=1 skips the step (the packages are then the caller's
# business). On a host without apt-get, the step prints the packages to
# install and fails, saying how to skip it.

# deps_for NAME: prints the packages of one preset or leg, space-separated;
# fails for an unknown name.
deps_for() {
  local build="cmake ninja-build g++ git"
  local qt="qt6-base-dev qt6-base-dev-tools libgl-dev"
  local e2e="xvfb openbox xdotool x11-utils imagemagick"
  local mingw="g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine wine64"
  # The GLib bridge is built, and tested, wherever pkg-config finds GLib.
  local glib="pkgconf libglib2.0-dev"
  case "$1" in
    dev | release | asan | shared | portable-wait-word) echo "$build $qt $glib googletest" ;;
    run) echo "$build $qt" ;;
    tsan) echo "$build $glib googletest clang libclang-rt-14-dev" ;;
    mingw | mingw-shared) echo "$build googletest $mingw fonts-wine xvfb nsis" ;;
    arm64) echo "$build googletest g++-aarch64-linux-gnu qemu-user" ;;
    bench | bench-smoke) echo "$build $qt $glib libasio-dev libbenchmark-dev gnuplot-nox python3 libxcb1-dev xvfb openbox" ;;
    format) echo "git clang-format" ;;
    docs) echo "$build graphviz doxygen" ;;
    stress) echo "util-linux" ;;
    model) echo "spin gcc" ;;
    relacy) echo "relacy-dev g++" ;;
    e2e) echo "$e2e" ;;
    deb) echo "$build $qt dpkg-dev file" ;;
    package) echo "$build $qt dpkg-dev file lintian $e2e" ;;
    libdebs) echo "$build $qt dpkg-dev file pkgconf doxygen graphviz libglib2.0-dev" ;;
    libpackages) echo "$(deps_for libdebs) lintian libasio-dev" ;;
    abi) echo "$build $qt googletest pkgconf abigail-tools" ;;
    windows-e2e) echo "$e2e wine wine64 fonts-wine" ;;
    installer) echo "$e2e wine wine64 fonts-wine nsis" ;;
    consumers) echo "$build $qt $glib libgtk-4-dev libasio-dev xvfb $mingw" ;;
    *)
      echo "deps.sh: unknown preset or leg '$1' (known: dev release asan tsan shared portable-wait-word" \
        "mingw mingw-shared arm64" \
        "bench run deb libdebs format docs stress model relacy e2e package libpackages abi bench-smoke windows-e2e" \
        "installer consumers)" >&2
      return 1
      ;;
  esac
}

# ensure_packages PKG...: installs those of PKG that are not installed yet,
# saying which, with apt-get's own progress.
ensure_packages() {
  if [[ ${SIMPLE_SKIP_DEPS:-} == 1 ]]; then
    echo "deps.sh: SIMPLE_SKIP_DEPS=1: not checking the packages $*"
    return 0
  fi
  if ! command -v apt-get >/dev/null 2>&1 || ! command -v dpkg-query >/dev/null 2>&1; then
    echo "deps.sh: no apt-get on this host. Install the equivalents of these Debian packages:" >&2
    echo "  $*" >&2
    echo "then run again with SIMPLE_SKIP_DEPS=1 to skip this step." >&2
    return 1
  fi
  local missing=() pkg
  for pkg in "$@"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
  done
  [[ ${#missing[@]} -eq 0 ]] && return 0
  local sudo=()
  if [[ $(id -u) -ne 0 ]]; then
    command -v sudo >/dev/null 2>&1 || {
      echo "deps.sh: not root and no sudo: install ${missing[*]} (or set SIMPLE_SKIP_DEPS=1)" >&2
      return 1
    }
    sudo=(sudo)
  fi
  echo "deps.sh: installing ${#missing[@]} Debian packages and what they need: ${missing[*]}"
  "${sudo[@]}" apt-get update
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
}

# install_deps NAME...: the packages of every named preset or leg, each once.
install_deps() {
  local name pkgs=() list
  for name in "$@"; do
    list=$(deps_for "$name") || return 1
    # shellcheck disable=SC2206  # word splitting of the list is meant
    pkgs+=($list)
  done
  [[ ${#pkgs[@]} -eq 0 ]] && return 0
  # shellcheck disable=SC2207
  pkgs=($(printf '%s\n' "${pkgs[@]}" | sort -u))
  ensure_packages "${pkgs[@]}"
}

# The groups that scripts written before deps_for pass to ensure_packages.
BUILD_PACKAGES=(cmake ninja-build g++ git)
QT_PACKAGES=(qt6-base-dev qt6-base-dev-tools libgl-dev)
TEST_PACKAGES=(googletest)
BENCH_PACKAGES=(libbenchmark-dev gnuplot-nox python3)

if [[ ${BASH_SOURCE[0]} == "$0" ]]; then
  set -euo pipefail
  if [[ $# -eq 0 ]]; then
    sed -n '2,20s/^# \{0,1\}//p' "$0" >&2
    exit 2
  fi
  if [[ $1 == --print ]]; then
    shift
    out=()
    for name in "$@"; do
      list=$(deps_for "$name")
      # shellcheck disable=SC2206
      out+=($list)
    done
    printf '%s\n' "${out[@]}" | sort -u | tr '\n' ' ' | sed 's/ $/\n/'
    exit 0
  fi
  install_deps "$@"
fi
