# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# Shared set-up for the scripts that run Windows programs on a display under
# Wine (.ci/wine-e2e.sh, .ci/wine-installer.sh, bench/wine-startup.sh).
# Sourced by bash, after .ci/lib.sh (sourced through x11.sh too); defines:
#
#   wine_gui_start WORK TEMPLATE   starts Xvfb on a free display and openbox on
#       it, and a Wine prefix in WORK/prefix: a hard-linked copy of the
#       template prefix TEMPLATE, made once (a few seconds) with Wine's optional
#       downloads disabled and Debian's fonts-wine fonts in windows/Fonts, so
#       that "MS Sans Serif" resolves. Keeps one Wine server up until the
#       script ends: on the way out (on_exit) the program under test (APP_PID,
#       if the caller set it and it still runs) is ended first, then this
#       prefix's own Wine server, then the window manager and the X server.
#   drv ARGS...                    runs the end-to-end driver, $DRIVER, in the
#       prefix (tests/app/win32/e2e/Driver.cpp).
#   click_centre X Y W H           a real pointer click at the centre of a
#       screen rectangle (as `drv rect` prints it).
#   WINE                           the 64-bit Wine loader.
#   now_ms, wait_until MS CMD...   a clock and a bounded poll (.ci/x11.sh).
#
# The window manager matters: with none, Wine's managed windows have no
# caption and take about 2 s to close.
#
# Needs: wine, wine64, fonts-wine, xvfb, openbox, x11-utils (xprop).

# shellcheck source=x11.sh
source "$(dirname "${BASH_SOURCE[0]}")/x11.sh"

WINE=""
for _candidate in "$(command -v wine64 2>/dev/null || true)" /usr/lib/wine/wine64 "$(command -v wine 2>/dev/null || true)"; do
  if [[ -n $_candidate && -x $_candidate ]]; then
    WINE=$_candidate
    break
  fi
done
[[ -n $WINE ]] || { echo "wine-gui: no Wine loader found (install wine64)" >&2; exit 2; }
WINESERVER="${WINE%/*}/wineserver"
[[ -x $WINESERVER ]] || WINESERVER=$(command -v wineserver)
export WINELOADER=$WINE WINEARCH=win64 WINEDEBUG=-all
# No .NET or HTML engine (Wine would offer to download them), no desktop menu
# entries outside the prefix, no debugger (a crash ends the program at once).
export WINEDLLOVERRIDES="mscoree=;mshtml=;winemenubuilder.exe=d;winedbg.exe=d"

_WG_PREFIX=""

_wg_make_template() {
  local template=$1
  mkdir -p "$(dirname "$template")"
  (
    flock 9
    if [[ ! -f $template/.simple-gui-ready ]]; then
      rm -rf "$template"
      env -u DISPLAY -u WAYLAND_DISPLAY WINEPREFIX="$template" "$WINE" wineboot --init >/dev/null 2>&1
      WINEPREFIX="$template" "$WINESERVER" -w
      cp /usr/share/wine/fonts/* "$template/drive_c/windows/Fonts/"
      rm -f "$template/wineserver"
      touch "$template/.simple-gui-ready"
    fi
  ) 9>"$template.lock"
}

wine_gui_start() {
  local work=$1 template=$2
  for tool in Xvfb openbox xprop; do
    command -v "$tool" >/dev/null || { echo "wine-gui: $tool is not installed" >&2; exit 2; }
  done
  [[ -d /usr/share/wine/fonts ]] || { echo "wine-gui: fonts-wine is not installed" >&2; exit 2; }

  x_session_start "$work" || { echo "wine-gui: no X session" >&2; exit 1; }
  on_exit _wg_stop

  local t0
  t0=$(now_ms)
  _wg_make_template "$template"
  # Hard links for the bulk; the registry files, which Wine rewrites, and the
  # prefix's own marker files are real copies.
  cp -al "$template" "$work/prefix"
  for f in "$work"/prefix/*.reg; do cp --remove-destination "$template/${f##*/}" "$f"; done
  rm -f "$work/prefix/wineserver" "$work/prefix/.simple-gui-ready"
  export WINEPREFIX="$work/prefix"
  _WG_PREFIX=$WINEPREFIX
  mkdir -p "$work/runtime"
  chmod 700 "$work/runtime"
  export XDG_RUNTIME_DIR="$work/runtime"
  # One server for the whole run; the first program brings up Wine's own
  # services before any other starts.
  "$WINESERVER" -p
  "$WINE" cmd /c exit >/dev/null 2>&1 || true
  echo "wine-gui: display $DISPLAY with openbox, Wine prefix ready in $(($(now_ms) - t0)) ms"
}

APP_PID=""

drv() { "$WINE" "$DRIVER" "$@"; }

click_centre() { xdotool mousemove $(($1 + $3 / 2)) $(($2 + $4 / 2)) click 1; }

_wg_stop() {
  stop_pid "$APP_PID"
  APP_PID=""
  if [[ -n $_WG_PREFIX ]]; then
    WINEPREFIX=$_WG_PREFIX "$WINESERVER" -k >/dev/null 2>&1 || true
    _WG_PREFIX=""
  fi
}
