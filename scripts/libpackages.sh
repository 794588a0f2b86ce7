#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the libraries' two Debian packages, and nothing more:
#
#   scripts/libpackages.sh [FOLDER]
#
# writes libsimplethreads2_<version>_<arch>.deb (the shared libraries, with
# their shlibs entry) and libsimplethreads-dev_<version>_<arch>.deb (headers,
# static libraries, .so links, CMake package, pkg-config files, API reference
# and guide) into FOLDER (default build/debs), and prints their paths, one a
# line, last. It installs the Debian packages the build lacks first
# (scripts/deps.sh libdebs; SIMPLE_SKIP_DEPS=1 skips that), but never installs
# the packages it makes: that is
#
#   sudo apt-get install ./build/debs/libsimplethreads2_*.deb ./build/debs/libsimplethreads-dev_*.deb
#
# The packages come from two builds of the libraries alone, a static one and
# a shared one (cmake/LibraryPackaging.cmake), in build/libdebs/; the API
# reference is the shared build's docs target. SIMPLE_DEB_MAINTAINER="Name
# <address>" names the packager as their Maintainer. Needs no root but for the
# build dependencies; runs whether or not the packages are installed.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh libdebs
out=${1:-build/debs}
mkdir -p "$out"
out=$(cd "$out" && pwd)
work=$PWD/build/libdebs
packages=(libsimplethreads2 libsimplethreads-dev)

fail() {
  echo "libpackages.sh: $*" >&2
  exit 1
}
# The packages' Maintainer: the packager's, when given (cmake/debian/Maintainer.cmake).
maintainer=()
[[ -z ${SIMPLE_DEB_MAINTAINER:-} ]] || maintainer=(-DSIMPLE_DEB_MAINTAINER="$SIMPLE_DEB_MAINTAINER")
rm -rf "$work"
mkdir -p "$work"
for flavour in static shared; do
  shared=OFF
  [[ $flavour == shared ]] && shared=ON
  cmake -S . -B "$work/$flavour" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSIMPLE_BUILD_TESTS=OFF \
    -DSIMPLE_BUILD_APP=OFF -DSIMPLE_WARNINGS_AS_ERRORS=ON -DSIMPLE_LIBRARY_PACKAGES=ON \
    -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_INSTALL_DOCDIR=share/doc/libsimplethreads-dev \
    -DBUILD_SHARED_LIBS=$shared -DSIMPLE_DEB_STATIC_BUILD_DIR="$work/static" "${maintainer[@]}" >"$work/configure.log" 2>&1 ||
    { cat "$work/configure.log"; fail "configuring the $flavour build failed"; }
  cmake --build "$work/$flavour" >"$work/build.log" 2>&1 || { cat "$work/build.log"; fail "the $flavour build failed"; }
  # The API reference, which libsimplethreads-dev carries (the shared build's).
  if [[ $flavour == shared ]]; then
    cmake --build "$work/$flavour" --target docs >"$work/docs.log" 2>&1 ||
      { cat "$work/docs.log"; fail "the API reference did not build"; }
  fi
done
(cd "$work/shared" && cpack -G DEB) >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; fail "cpack failed"; }
arch=$(dpkg --print-architecture)
for pkg in "${packages[@]}"; do
  rm -f "$out/${pkg}_"*"_$arch.deb"
  debs=("$work/shared/${pkg}_"*"_$arch.deb")
  [[ ${#debs[@]} -eq 1 && -f ${debs[0]} ]] || fail "expected one $pkg .deb from cpack, got: ${debs[*]}"
  mv "${debs[0]}" "$out/"
done
for pkg in "${packages[@]}"; do
  ls "$out/${pkg}_"*"_$arch.deb"
done
