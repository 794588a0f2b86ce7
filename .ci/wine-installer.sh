#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the Windows installer and zip with CPack and round-trips the
# installer under Wine: silent install, the installed program started from
# its Start-menu shortcut and driven once, silent uninstall, nothing left.
#
#   .ci/wine-installer.sh [build folder]      (default: build/mingw)
#
# The build folder is a configured and built mingw preset. Checks:
#   - cpack makes SimpleThreads-<version>-win64.exe and .zip, and the zip
#     holds bin/simplethreads.exe and the licence, LICENSE;
#   - "<installer> /S" installs bin\simplethreads.exe and Uninstall.exe under
#     C:\Program Files\SimpleThreads, a Start-menu shortcut "SimpleThreads",
#     and the programs-list entry (HKLM ...\Uninstall\SimpleThreads);
#   - the shortcut starts the program: its window (class $WINE_INSTALLER_CLASS,
#     default TForm1) comes up, "SumThread 100" clicked with a real pointer
#     event gives Sum:5050, and WM_CLOSE ends it with status 0;
#   - "Uninstall.exe /S" removes the folder, the shortcut's folder and the
#     registry keys. (NSIS's uninstaller copies itself to a temporary folder,
#     starts the copy and returns at once; the script waits, with a bound, for
#     the copy to finish its work.)
#
# Needs: cmake (cpack), nsis, wine, wine64, fonts-wine, xvfb, openbox,
# xdotool, x11-utils.
# shellcheck source=lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
ROOT=$(dirname "$HERE")
BUILD=$(realpath "${1:-$ROOT/build/mingw}")
CLASS=${WINE_INSTALLER_CLASS:-TForm1}
DRIVER=$BUILD/tests/app/win32/e2e/windriver.exe
[[ -f $BUILD/CMakeCache.txt ]] || { echo "wine-installer: $BUILD is not a configured build" >&2; exit 2; }
[[ -f $DRIVER ]] || { echo "wine-installer: no driver at $DRIVER (build the mingw preset)" >&2; exit 2; }
for tool in cpack makensis xdotool; do
  command -v "$tool" >/dev/null || { echo "wine-installer: $tool is not installed" >&2; exit 2; }
done
# shellcheck source=wine-gui.sh
source "$HERE/wine-gui.sh"

# --- the packages --------------------------------------------------------------
VERSION=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$BUILD/CMakeCache.txt")
NAME="SimpleThreads-$VERSION-win64"
rm -f "$BUILD/$NAME.exe" "$BUILD/$NAME.zip"
(cd "$BUILD" && cpack) >"$BUILD/cpack.log" 2>&1 || { cat "$BUILD/cpack.log" >&2; fail "cpack failed"; }
[[ -f $BUILD/$NAME.exe ]] || fail "cpack made no $NAME.exe"
[[ -f $BUILD/$NAME.zip ]] || fail "cpack made no $NAME.zip"
cmake -E tar tf "$BUILD/$NAME.zip" | grep -qx "$NAME/bin/simplethreads.exe" ||
  fail "$NAME.zip has no $NAME/bin/simplethreads.exe: $(cmake -E tar tf "$BUILD/$NAME.zip" | tr '\n' ' ')"
zipped=$(cmake -E tar tf "$BUILD/$NAME.zip")
grep -qx "$NAME/LICENSE" <<<"$zipped" || fail "$NAME.zip has no $NAME/LICENSE"
nsi=$(find "$BUILD/_CPack_Packages" -name project.nsi | head -n 1)
grep -q '^ *!insertmacro MUI_PAGE_LICENSE ".*LICENSE"' "$nsi" || fail "the installer has no licence page ($nsi)"
log "cpack: $NAME.exe ($(stat -c %s "$BUILD/$NAME.exe") bytes) and $NAME.zip"

WORK=$(mktemp -d)
on_exit rm -rf "$WORK"
wine_gui_start "$WORK" "$BUILD/wine-gui-template"

C="$WINEPREFIX/drive_c"
INSTDIR="$C/Program Files/SimpleThreads"
MENUDIR="$C/ProgramData/Microsoft/Windows/Start Menu/Programs/SimpleThreads"
readonly KEYS=(
  'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\SimpleThreads'
  'HKLM\Software\SimpleThreads developers\SimpleThreads'
)
key_exists() { "$WINE" reg query "$1" >/dev/null 2>&1; }

# --- silent install ------------------------------------------------------------
t0=$(now_ms)
timeout 120 "$WINE" "$BUILD/$NAME.exe" /S || fail "the installer failed (status $?)"
[[ -f $INSTDIR/bin/simplethreads.exe ]] || fail "no bin\\simplethreads.exe installed"
[[ -f $INSTDIR/Uninstall.exe ]] || fail "no Uninstall.exe installed"
[[ -f $MENUDIR/SimpleThreads.lnk ]] || fail "no Start-menu shortcut SimpleThreads"
for key in "${KEYS[@]}"; do key_exists "$key" || fail "no registry key $key"; done
"$WINE" reg query "${KEYS[0]}" /v DisplayName | tr -d '\r' | grep -q 'REG_SZ *SimpleThreads$' || fail "the programs list does not name SimpleThreads"
log "installed in $(($(now_ms) - t0)) ms: program, uninstaller, Start-menu shortcut, programs-list entry"

# --- the installed program, from its shortcut -----------------------------------
"$WINE" start /wait 'C:\ProgramData\Microsoft\Windows\Start Menu\Programs\SimpleThreads\SimpleThreads.lnk' \
  >"$WORK/out" 2>&1 &
APP_PID=$!
drv wait-window "$CLASS" 20000 >/dev/null || fail "the shortcut showed no window of class $CLASS"
read -r x y w h <<<"$(drv rect "$CLASS" "SumThread 100")"
drv watch-run "$CLASS" "SumThread 100" "Sum:5050" 10000 >"$WORK/watch" 2>&1 &
WATCH=$!
armed() { grep -q '^armed' "$WORK/watch"; }
wait_until 10000 armed || fail "the driver did not arm: $(cat "$WORK/watch")"
click_centre "$x" "$y" "$w" "$h"
wait "$WATCH" || fail "SumThread 100 in the installed program: $(cat "$WORK/watch")"
read -r _ code _ gone_ms <<<"$(drv close "$CLASS" 5000)" || fail "the installed program did not end on WM_CLOSE"
[[ $code == 0 ]] || fail "the installed program ended with status $code"
wait "$APP_PID" || true
APP_PID=""
log "the shortcut started the program: Sum:5050, closed with status 0 in ${gone_ms} ms"

# --- silent uninstall ----------------------------------------------------------
t0=$(now_ms)
timeout 60 "$WINE" 'C:\Program Files\SimpleThreads\Uninstall.exe' /S || fail "the uninstaller failed (status $?)"
all_gone() {
  [[ ! -e $INSTDIR && ! -e $MENUDIR ]] || return 1
  local key
  for key in "${KEYS[@]}"; do ! key_exists "$key" || return 1; done
}
if ! wait_until 60000 all_gone; then
  left=$(find "$INSTDIR" "$MENUDIR" 2>/dev/null | tr '\n' ' ' || true)
  for key in "${KEYS[@]}"; do key_exists "$key" && left+=" $key"; done
  fail "left after uninstalling: $left"
fi
log "uninstalled in $(($(now_ms) - t0)) ms: nothing left (folder, shortcut, registry keys)"
log "PASS"
