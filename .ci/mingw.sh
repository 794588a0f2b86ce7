#!/bin/sh
# Cross-builds the framework and its tests for 64-bit Windows with MinGW-w64
# (the mingw preset) and runs the tests under Wine. No display is needed.
# Exits non-zero if the configure, the build or any test fails. Prints how
# long the build and the Wine test run took.
#
# Needs the Debian packages cmake, ninja-build, g++-mingw-w64-x86-64-posix,
# binutils-mingw-w64-x86-64, wine, wine64 and googletest. With CI=true,
# warnings are errors.
set -eu
cd "$(dirname "$0")/.."

now() { date +%s; }

t0=$(now)
cmake --preset mingw
# Linking a test also lists its cases by running it under Wine; the first
# run sets up the build's Wine prefix.
cmake --build --preset mingw
t1=$(now)

# One Wine server for the whole run: left to itself it exits between two
# tests, and each test then pays for starting it and Wine's helpers again
# (about a second instead of a tenth). It is ended on the way out, with the
# helpers it runs, whatever the outcome.
export WINEPREFIX="$PWD/build/mingw/wine-prefix"
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
wineserver -p >/dev/null 2>&1 || true
status=0
ctest --preset mingw || status=$?
t2=$(now)

echo "mingw: build (with test discovery under Wine) $((t1 - t0)) s, tests under Wine $((t2 - t1)) s"
exit "$status"
