#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# End-to-end test of the Windows program under Wine, on a virtual X server
# with a window manager, clicked with real pointer events.
#
#   .ci/wine-e2e.sh <path to simplethreads.exe> [rounds]
#
# A driver program running in the same Wine prefix (windriver.exe, built by
# the mingw preset) finds the window, tells where its buttons are on the
# screen, reads the memo back (WM_GETTEXT) and watches the program end;
# xdotool clicks. The script checks:
#   1. the window (class $WINE_E2E_CLASS, default TForm1) is visible with its
#      outer rectangle 429x504 at 211,327 and the memo reads Memo1;
#   2. a click on "SumThread 100" greys it out, a second click on it does
#      nothing, Sum:5050 comes no sooner than 0.5 s after the button greyed
#      out and the button is enabled again; "SumThread -1" then gives Err, and
#      the memo is Memo1, Sum:5050, Err and nothing else;
#   3. closing the idle window through the window manager (Alt+F4) ends the
#      program with status 0 (bounded at 20 s);
#   4. <rounds> times (default 10), start the program, click "SumThread 100"
#      and close the window at a random moment of the run, every other round
#      by WM_CLOSE from the driver and through the window manager: the program
#      ends with status 0 (bounded at 20 s) after the close, and the close came
#      during the run (no Sum:5050 before it; a round whose close took effect
#      only after the run had ended is run again);
#   5. --version, with no console and standard output and error closed,
#      shows a message box and no window, and OK (Return) ends the program
#      with status 0 (bounded at 20 s).
# That the run's Stop reaches the memo before the window goes is checked by
# the in-process window tests: once the loop has ended the program no longer
# answers another process's reads.
#
# WINE_E2E_SCREENSHOT=<file> saves a picture of the window with its frame,
# after step 2. WINE_E2E_DRIVER overrides the driver's path (default: next to
# the build's tests, build/mingw/tests/app/win32/e2e/windriver.exe).
# The program's own output (standard output and error) must be empty.
#
# Needs: wine, wine64, fonts-wine, xvfb, openbox, xdotool, x11-utils,
# imagemagick.
# shellcheck source=lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

usage() {
  echo "usage: $0 <path to simplethreads.exe> [rounds]" >&2
  exit 2
}
[[ $# -ge 1 && $# -le 2 ]] || usage
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
ROOT=$(dirname "$HERE")
EXE=$(realpath "$1")
ROUNDS=${2:-10}
[[ -f $EXE ]] || { echo "wine-e2e: no such program: $1" >&2; exit 2; }
[[ $ROUNDS =~ ^[0-9]+$ ]] || usage
CLASS=${WINE_E2E_CLASS:-TForm1}
DRIVER=$(realpath "${WINE_E2E_DRIVER:-$ROOT/build/mingw/tests/app/win32/e2e/windriver.exe}")
[[ -f $DRIVER ]] || { echo "wine-e2e: no driver at $DRIVER (build the mingw preset)" >&2; exit 2; }
for tool in xdotool xwininfo import; do
  command -v "$tool" >/dev/null || { echo "wine-e2e: $tool is not installed" >&2; exit 2; }
done
# shellcheck source=wine-gui.sh
source "$HERE/wine-gui.sh"

readonly FRAME="211 327 429 504"
readonly BUTTON1="SumThread 100" BUTTON5="SumThread -1"

WORK=$(mktemp -d)
if [[ -n ${WINE_E2E_KEEP:-} ]]; then on_exit log "kept $WORK"; else on_exit rm -rf "$WORK"; fi

RUN=0
fail_details() {
  if [[ $RUN -gt 0 ]]; then
    echo "--- program output (run $RUN) ---"
    cat "$WORK/out.$RUN" "$WORK/err.$RUN" || true
  fi
}

wine_gui_start "$WORK" "$ROOT/build/mingw/wine-gui-template"


start_app() {
  RUN=$((RUN + 1))
  "$WINE" "$EXE" >"$WORK/out.$RUN" 2>"$WORK/err.$RUN" &
  APP_PID=$!
  drv wait-window "$CLASS" 20000 >/dev/null || fail "the program showed no window of class $CLASS"
  local got
  got=$(drv rect "$CLASS")
  [[ $got == "$FRAME" ]] || fail "outer rectangle is '$got', expected '$FRAME' (x y w h)"
}

# The middle of a button on the screen; Wine's screen is the X root window.
button_point() {
  local x y w h
  read -r x y w h <<<"$(drv rect "$CLASS" "$1")"
  echo "$((x + w / 2)) $((y + h / 2))"
}

memo() { drv memo "$CLASS" | paste -sd '|'; }

# Waits for a line in a file written by a background driver.
file_has() { grep -q "$2" "$1" 2>/dev/null; }

# Checks that the program ends with status 0 after t0. The bound catches a
# program that never ends, not a slow one: on a small or busy machine (and in
# a sanitizer's build) an end in order can take more than a second; the time
# it took is logged.
check_exit() {
  local t0=$1 status=0
  app_gone() { ! kill -0 "$APP_PID" 2>/dev/null || [[ $(ps -o stat= -p "$APP_PID") == Z* ]]; }
  wait_until 20000 app_gone || fail "program still running 20 s after the close"
  LAST_EXIT_MS=$(($(now_ms) - t0))
  wait "$APP_PID" || status=$?
  APP_PID=""
  ((status == 0)) || fail "program ended with status $status"
}

check_output_clean() {
  [[ ! -s $WORK/out.$RUN && ! -s $WORK/err.$RUN ]] || fail "the program printed something"
}

# The X window of the program (for the window manager's close and the picture).
x_window() { xdotool search --all --onlyvisible --pid "$APP_PID" --name '^Form1$' 2>/dev/null | head -n1; }

# --- 1 and 2: the window, its buttons, its memo ------------------------------
start_app
[[ $(memo) == "Memo1" ]] || fail "memo is '$(memo)', expected 'Memo1'"
log "window $CLASS at $FRAME (outer, x y w h), memo Memo1"

read -r x1 y1 <<<"$(button_point "$BUTTON1")"
read -r x5 y5 <<<"$(button_point "$BUTTON5")"
drv watch-run "$CLASS" "$BUTTON1" "Sum:5050" 10000 >"$WORK/watch" 2>&1 &
WATCH=$!
wait_until 10000 file_has "$WORK/watch" '^armed' || fail "the driver did not arm: $(cat "$WORK/watch")"
xdotool mousemove "$x1" "$y1" click 1 sleep 0.1 click 1
wait "$WATCH" || fail "SumThread 100: $(cat "$WORK/watch")"
read -r _ disabled_ms _ line_ms _ enabled_ms <<<"$(tail -n1 "$WORK/watch")"
((${line_ms%.*} >= 500)) || fail "Sum:5050 came ${line_ms} ms after the button greyed out, sooner than 500 ms"
xdotool mousemove "$x5" "$y5" click 1
drv wait-memo "$CLASS" Err 10000 || fail "SumThread -1 gave no Err"
sleep 0.6 # a second run, had the second click started one, would end by now
[[ $(memo) == "Memo1|Sum:5050|Err" ]] || fail "memo is '$(memo)', expected 'Memo1|Sum:5050|Err'"
log "SumThread 100: grey ${disabled_ms} ms after the click was armed, Sum:5050 ${line_ms} ms later," \
  "enabled ${enabled_ms} ms after that; second click ignored; SumThread -1 -> Err"

if [[ -n ${WINE_E2E_SCREENSHOT:-} ]]; then
  wid=$(x_window)
  [[ -n $wid ]] || fail "no X window for the program"
  # Wine's X window (the client area) and the frame that the window manager
  # draws around it (_NET_FRAME_EXTENTS: left, right, top, bottom).
  read -r gx gy gw gh <<<"$(xwininfo -id "$wid" | awk '
    /Absolute upper-left X:/ { x = $4 } /Absolute upper-left Y:/ { y = $4 }
    /^ *Width:/ { w = $2 } /^ *Height:/ { h = $2 }
    END { print x, y, w, h }')"
  read -r el er et eb <<<"$(xprop -id "$wid" _NET_FRAME_EXTENTS | sed -n 's/.* = //p' | tr -d ',')"
  gx=$((gx - ${el:-0})) gy=$((gy - ${et:-0})) gw=$((gw + ${el:-0} + ${er:-0})) gh=$((gh + ${et:-0} + ${eb:-0}))
  import -window root -crop "${gw}x${gh}+${gx}+${gy}" +repage "$WINE_E2E_SCREENSHOT"
  log "screenshot saved to $WINE_E2E_SCREENSHOT"
fi

# --- 3: closing the idle window through the window manager -------------------
wid=$(x_window)
[[ -n $wid ]] || fail "no X window for the program"
xdotool windowactivate --sync "$wid" key --clearmodifiers alt+F4
check_exit "$(now_ms)"
check_output_clean
log "idle close through the window manager: status 0 after ${LAST_EXIT_MS} ms"

# --- 4: closing during a run -------------------------------------------------
# The close goes 20-300 ms after the button greyed out (the run takes at
# least 500 ms). On a loaded machine it may still take effect after the run
# has ended: such a round tested nothing and is run again, up to as many
# extra times as the rounds asked for.
round=1
retries=0
max_ms=0
while ((round <= ROUNDS)); do
  start_app
  read -r x1 y1 <<<"$(button_point "$BUTTON1")"
  delay_ms=$((RANDOM % 281 + 20))
  if ((round % 2)); then how=$delay_ms way="WM_CLOSE"; else how=wm way="window manager"; fi
  drv watch-close "$CLASS" "$BUTTON1" "$how" 10000 >"$WORK/watch" 2>&1 &
  WATCH=$!
  wait_until 10000 file_has "$WORK/watch" '^armed' || fail "the driver did not arm: $(cat "$WORK/watch")"
  if [[ $how == wm ]]; then
    wid=$(x_window)
    [[ -n $wid ]] || fail "no X window for the program"
    xdotool windowactivate --sync "$wid" mousemove "$x1" "$y1" click 1 \
      sleep "$(printf '0.%03d' "$delay_ms")" key --clearmodifiers alt+F4
    check_exit "$(now_ms)"
  else
    xdotool mousemove "$x1" "$y1" click 1
    wait_until 10000 app_gone || fail "round $round: the program did not end"
    check_exit "$(now_ms)"
  fi
  wait "$WATCH" || fail "round $round: $(cat "$WORK/watch")"
  check_output_clean
  result=$(tail -n1 "$WORK/watch")
  read -r _ _ _ _ _ gone_ms _ code _ seen <<<"$result"
  [[ $code == 0 ]] || fail "round $round: exit status $code"
  # By WM_CLOSE the driver timed the end from its own close; through the
  # window manager the script did.
  [[ $how == wm ]] && gone_ms=$LAST_EXIT_MS
  ((${gone_ms%.*} < 1000)) || fail "round $round: the program ended ${gone_ms} ms after the close"
  if [[ $seen == *Sum:5050* ]] && ((retries < ROUNDS)); then
    retries=$((retries + 1))
    log "round $round/$ROUNDS ($way): the run ended before the close; again"
    continue
  fi
  [[ $seen != *Sum:5050* ]] || fail "round $round: the close never came during the run"
  ((${gone_ms%.*} > max_ms)) && max_ms=${gone_ms%.*}
  log "round $round/$ROUNDS ($way, ${delay_ms} ms into the run): status 0, ended ${gone_ms} ms after the close;" \
    "memo last read: $seen"
  round=$((round + 1))
done

# --- 5: --version with nowhere to write -------------------------------------
# No console to attach to and standard output and error closed: the answer is
# a message box (the version line was checked on redirected output by the
# test ProgramCommandLine), and no window comes. Return presses its OK.
RUN=$((RUN + 1))
"$WINE" "$EXE" --version >&- 2>&- &
APP_PID=$!
message_box() {
  xdotool search --all --onlyvisible --pid "$APP_PID" --name '^SimpleThreads$' 2>/dev/null | head -n1 || true
}
has_message_box() { [[ -n $(message_box) ]]; }
wait_until 20000 has_message_box || fail "--version with nowhere to write showed no message box"
[[ -z $(x_window) ]] || fail "--version opened the window"
xdotool windowactivate --sync "$(message_box)" key Return
check_exit "$(now_ms)"
log "--version with nowhere to write: a message box; OK ends the program with status 0 after ${LAST_EXIT_MS} ms"

log "PASS ($ROUNDS closes during a run, slowest end ${max_ms} ms after its close; --version's message box)"
