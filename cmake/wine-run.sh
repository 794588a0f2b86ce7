#!/bin/sh
# SPDX-License-Identifier: MIT
# Runs a Windows executable under Wine, for ctest and gtest_discover_tests.
#
#   wine-run.sh [--prefix=DIR] [--marks-start] program.exe [arguments...]
#
# The Wine prefix is DIR (default: a folder under ${TMPDIR:-/tmp} for this
# user). It is created on first use, under a lock so that tests started in
# parallel wait for one set-up instead of racing each other, and reused by
# every later run. No display is used unless SIMPLE_WINE_DISPLAY names one
# (an X display for programs that open windows, such as the window tests;
# .ci/mingw.sh starts a private Xvfb for them): DISPLAY is set to it or
# cleared, WAYLAND_DISPLAY is cleared, Wine's own diagnostics are off, and its
# optional downloads (the
# .NET and HTML engines), desktop integration and debugger are disabled. The
# exit status is the program's; a program that crashes fails even if the low
# byte of its exception code, all that Wine passes on, happens to be 0.
#
# --marks-start: the program creates the file that SIMPLE_START_MARK names
# (a Windows path) as the first thing in main, as the test programs do
# (tests/support/TestMain.cpp). Wine now and then loses a process before it
# reaches the program at all (it ends at once, having written nothing). A run
# that ends without the mark never ran the program, and is started again, up
# to twice, saying so on standard error. A run with the mark is the
# program's, and its outcome stands: a program that started and failed is
# never run again. A program that never marks in three starts (a crash in a
# static initializer, say, or a program that does not mark at all) fails,
# with a line that says so, even if Wine's status was 0. Where
# SIMPLE_WINE_RETRY_LOG names a file, each retry's line is added to it too
# (ctest shows a test's output only when it fails; .ci/mingw.sh prints the
# file at the end).
set -eu

prefix="${TMPDIR:-/tmp}/simple-wine-$(id -u)"
marks_start=false
while [ "$#" -gt 0 ]; do
  case "$1" in
    --prefix=*) prefix="${1#--prefix=}" ;;
    --marks-start) marks_start=true ;;
    *) break ;;
  esac
  shift
done
if [ "$#" -lt 1 ]; then
  echo "usage: $0 [--prefix=DIR] [--marks-start] program.exe [arguments...]" >&2
  exit 2
fi

# The 64-bit loader. Debian's wine64 package keeps it outside PATH; the
# /usr/bin/wine front end would prefer a 32-bit loader and print hints.
find_loader() {
  if [ -n "${SIMPLE_WINE:-}" ]; then
    echo "$SIMPLE_WINE"
    return
  fi
  for candidate in "$(command -v wine64 2>/dev/null || true)" /usr/lib/wine/wine64 /usr/lib64/wine/wine64 \
    /opt/wine-stable/bin/wine64; do
    if [ -n "$candidate" ] && [ -x "$candidate" ]; then
      echo "$candidate"
      return
    fi
  done
  if command -v dpkg >/dev/null 2>&1; then
    candidate="$(dpkg -L wine64 2>/dev/null | grep '/wine64$' | head -n 1 || true)"
    if [ -n "$candidate" ] && [ -x "$candidate" ]; then
      echo "$candidate"
      return
    fi
  fi
  command -v wine 2>/dev/null || true
}
loader="$(find_loader)"
if [ -z "$loader" ]; then
  echo "wine-run.sh: no Wine loader found (install the wine64 package)" >&2
  exit 127
fi
# The server that belongs to that loader.
server="${loader%/*}/wineserver"
if [ ! -x "$server" ]; then
  server="$(command -v wineserver 2>/dev/null || echo wineserver)"
fi

unset DISPLAY WAYLAND_DISPLAY
if [ -n "${SIMPLE_WINE_DISPLAY:-}" ]; then
  export DISPLAY="$SIMPLE_WINE_DISPLAY"
fi
export WINEPREFIX="$prefix"
export WINEARCH=win64
export WINEDEBUG=-all
export WINELOADER="$loader"
# No .NET or HTML engine (they would be offered for download), no menu
# entries on the desktop, and no debugger: a program that crashes ends at once
# with a failure status. (Wine's debugger would report the crash and then let
# the program end with status 0.)
export WINEDLLOVERRIDES="mscoree=;mshtml=;winemenubuilder.exe=d;winedbg.exe=d"

mkdir -p "$(dirname "$prefix")"
(
  flock 9
  if [ ! -f "$prefix/.simple-ready-2" ]; then
    # Also completes a prefix whose set-up was interrupted.
    "$loader" wineboot --init >/dev/null 2>&1
    # Windows are placed and framed by Wine itself, not by a window manager
    # (with none running, a managed window shows no caption and takes
    # seconds to close), so a window's rectangle is the one it asked for.
    "$loader" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1 || true
    # The fonts of Debian's fonts-wine ("MS Sans Serif" among them), where
    # installed: this Wine finds them only in the prefix's own Fonts folder.
    if [ -d /usr/share/wine/fonts ] && [ -d "$prefix/drive_c/windows/Fonts" ]; then
      cp -n /usr/share/wine/fonts/* "$prefix/drive_c/windows/Fonts/" 2>/dev/null || true
    fi
    # wineboot returns before the prefix is fully written; wait for the
    # server that serves it to settle.
    "$server" -w 2>/dev/null || true
    touch "$prefix/.simple-ready-2"
  fi
) 9>"$prefix.lock"

# The program writes to files, and they are copied out once it has ended. Wine
# starts its own background programs (services, device manager, ...) from the
# first program that a fresh server sees; they inherit that program's stdout
# and stderr and live until the server exits, a few seconds later. Were those
# ctest's pipes, ctest, which reads them to their end, would wait that long
# after every test.
out="$(mktemp "${TMPDIR:-/tmp}/wine-run.XXXXXX")"
err="$out.err"
mark="$out.start"
child=""
finish() {
  cat "$out"
  cat "$err" >&2
  rm -f "$out" "$err" "$mark"
}
stop() {
  [ -n "$child" ] && kill "$child" 2>/dev/null
  finish
  exit 143
}
trap stop INT TERM HUP

# The mark, under the name the program sees: the prefix's drive Z: is the
# root of this machine's file system (the default of every new prefix).
# Without that drive there is no mark, and no run is started again.
if [ "$marks_start" = true ] && [ "$(readlink "$prefix/dosdevices/z:" 2>/dev/null)" = / ]; then
  SIMPLE_START_MARK="Z:$(printf '%s' "$mark" | sed 's|/|\\|g')"
  export SIMPLE_START_MARK
else
  marks_start=false
  unset SIMPLE_START_MARK
fi

starts=3
attempt=1
while :; do
  rm -f "$mark"
  "$loader" "$@" >"$out" 2>"$err" &
  child=$!
  status=0
  wait "$child" || status=$?
  child=""
  if [ "$marks_start" = false ] || [ -e "$mark" ]; then
    break
  fi
  if [ "$attempt" -ge "$starts" ]; then
    echo "wine-run.sh: $loader $* never reached its main in $starts starts (status $status)" >&2
    [ "$status" -ne 0 ] || status=1
    break
  fi
  retry="wine-run.sh: $loader $* ended with status $status before reaching its main, having"
  retry="$retry written $(wc -c <"$out") + $(wc -c <"$err") bytes; retried (start $((attempt + 1)) of $starts)"
  echo "$retry" >&2
  if [ -n "${SIMPLE_WINE_RETRY_LOG:-}" ]; then
    echo "$retry" >>"$SIMPLE_WINE_RETRY_LOG"
  fi
  if [ -s "$err" ]; then
    sed 's/^/wine-run.sh:   /' "$err" >&2
  fi
  attempt=$((attempt + 1))
done
trap - INT TERM HUP
if [ "$status" -eq 0 ] && grep -q '^wine: Unhandled' "$err"; then
  status=1
fi
if [ "$status" -ne 0 ] && [ ! -s "$out" ] && [ ! -s "$err" ]; then
  echo "wine-run.sh: $loader $* ended with status $status and wrote nothing" >&2
fi
finish
exit "$status"
