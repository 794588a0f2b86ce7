#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Cross-builds the framework, the Windows program and their tests for 64-bit
# Windows with MinGW-w64 (the mingw preset) and runs the tests under Wine.
#
#   .ci/mingw.sh [preset]     (default: mingw; mingw-shared: the libraries as
#                             DLLs, every test of theirs under Wine)
#
# The window tests open real windows: they get a private Xvfb display
# (started here unless SIMPLE_WINE_DISPLAY already names one, and stopped on
# the way out). Exits non-zero if the configure, the build or any test fails.
# Prints how long the build and the Wine test run took.
#
# Needs the Debian packages cmake, ninja-build, g++-mingw-w64-x86-64-posix,
# binutils-mingw-w64-x86-64, wine, wine64, googletest and xvfb (fonts-wine
# for the window's own font, where installed). With CI=true, warnings are
# errors.
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"
cd "$(dirname "$0")/.."

preset=${1:-mingw}
now() { date +%s; }

# Each start of a test program that Wine lost before its main, and that the
# launcher made again (cmake/wine-run.sh), in the build's test listing or in
# the tests: printed at the end, since a test that passed on its second start
# shows no output in ctest's.
export SIMPLE_WINE_RETRY_LOG="$PWD/build/$preset/wine-retries.log"
mkdir -p "build/$preset"
rm -f "$SIMPLE_WINE_RETRY_LOG"

t0=$(now)
cmake --preset "$preset"
# Linking a test also lists its cases by running it under Wine; the first
# run sets up the build's Wine prefix.
cmake --build --preset "$preset"
t1=$(now)

# One Wine server for the whole run: left to itself it exits between two
# tests, and each test then pays for starting it and Wine's helpers again
# (about a second instead of a tenth). It is ended on the way out, with the
# helpers it runs, whatever the outcome.
export WINEPREFIX="$PWD/build/$preset/wine-prefix"
xvfb_pid=""
# shellcheck disable=SC2317  # run at exit, through on_exit
cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  stop_pid "$xvfb_pid"
}
on_exit cleanup
if [ -z "${SIMPLE_WINE_DISPLAY:-}" ]; then
  # Xvfb picks a free display number and writes it to the pipe.
  displayfile="$(mktemp "${TMPDIR:-/tmp}/mingw-display.XXXXXX")"
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$displayfile" >/dev/null 2>&1 &
  xvfb_pid=$!
  i=0
  while [ ! -s "$displayfile" ] && [ "$i" -lt 100 ]; do
    sleep 0.1
    i=$((i + 1))
  done
  if [ ! -s "$displayfile" ]; then
    fail "Xvfb did not start"
  fi
  SIMPLE_WINE_DISPLAY=":$(head -n 1 "$displayfile")"
  rm -f "$displayfile"
fi
export SIMPLE_WINE_DISPLAY
# The build's own Wine runs (listing each test program's tests) leave a server
# that goes on shutting down for up to a second after the last of them ended.
# While it holds the prefix, a new server cannot start (wineserver exits with
# status 2), and every test would then start a server of its own while the
# one before is still shutting down (and that server's helpers were started
# without the display). So it is ended first, and the run's server must come
# up.
wineserver -k >/dev/null 2>&1 || true
wineserver -w
server_status=0
wineserver -p || server_status=$?
if [ "$server_status" -ne 0 ]; then
  fail "the Wine server for the tests did not start (wineserver -p: status $server_status)"
fi
status=0
ctest --preset "$preset" || status=$?
t2=$(now)

retries=0
if [ -s "$SIMPLE_WINE_RETRY_LOG" ]; then
  retries=$(wc -l <"$SIMPLE_WINE_RETRY_LOG")
  cat "$SIMPLE_WINE_RETRY_LOG"
fi
log "build (with test discovery under Wine) $((t1 - t0)) s, tests under Wine $((t2 - t1)) s," \
  "$retries starts made again"
exit "$status"
