#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# End-to-end test of the real program under a virtual X server with a window
# manager.
#
#   .ci/e2e.sh <path to simplethreads> [rounds]
#
# Starts Xvfb on a free display and openbox on it, then:
#   1. runs the program once and checks, with real pointer events:
#      - the window's outer frame, decorations included, is 429x504 at 211,327;
#      - the window carries the program's icon (_NET_WM_ICON) in every size
#        desktops ask for, 16 to 256 pixels;
#      - "SumThread 100" greys out: a second click on it does nothing, and its
#        line Sum:5050 comes no sooner than 0.5 s after the click;
#      - "SumThread -1" gives Err next (so the second click was ignored);
#      - "SumThread 100" is usable again, and "SumThread -1" pressed while it
#        sums gives Sum:5050 then Err and leaves "SumThread 100" disabled;
#      - closing the idle window through the window manager ends the program
#        with status 0 (bounded at 20 s: a hang, not a speed; the time is logged);
#   2. then, <rounds> times (default 1), starts the program, presses
#      "SumThread 100", closes the window through the window manager (Alt+F4)
#      at a random moment of the run, and checks that the memo got Stop and the
#      program ended with status 0 (a round whose close took
#      effect only after the run had ended is run again).
# In every run the program must print nothing but the memo lines (no warning,
# no sanitizer report).
#
# How the memo is read: the program logs each text it appends to the memo in
# the Qt logging category "simplethreads.memo" at info level, which is off
# unless enabled; this script enables it with QT_LOGGING_RULES and reads those
# lines from the program's standard error.
#
# E2E_SCREENSHOT=<file> saves a picture of the window (after step 1's first
# checks) to <file>. E2E_KEEP=1 keeps the work folder (the program's output).
#
# Sanitizer builds carry their own suppressions for reports from system
# libraries (sanitizers/); any report fails.
#
# Needs: xvfb, openbox, xdotool, x11-utils (xwininfo, xprop), imagemagick.
# shellcheck source=lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

usage() {
  echo "usage: $0 <path to simplethreads> [rounds]" >&2
  exit 2
}
[[ $# -ge 1 && $# -le 2 ]] || usage
BIN=$(realpath "$1")
ROUNDS=${2:-1}
[[ -x $BIN ]] || { echo "e2e: not an executable: $1" >&2; exit 2; }
[[ $ROUNDS =~ ^[0-9]+$ ]] || usage
for tool in Xvfb openbox xdotool xwininfo xprop import; do
  command -v "$tool" >/dev/null || { echo "e2e: $tool is not installed" >&2; exit 2; }
done

# The layout's outer frame and the buttons' client rectangles (x y w h).
readonly FRAME="211 327 429 504"
readonly BUTTON1="232 32 153 25"
readonly BUTTON5="232 72 153 25"

WORK=$(mktemp -d)
if [[ -n ${E2E_KEEP:-} ]]; then on_exit log "kept $WORK"; else on_exit rm -rf "$WORK"; fi
APP_PID=""
stop_app() { stop_pid "$APP_PID"; }

fail_details() {
  if [[ -n ${RUN:-} && -f $WORK/err.$RUN ]]; then
    echo "--- program stderr (run $RUN) ---"
    cat "$WORK/err.$RUN"
  fi
  # A program still running: whether its window is still there (the close
  # never reached it) or gone (it hangs on the way out), and where each of
  # its threads waits.
  if [[ -n ${APP_PID:-} ]] && kill -0 "$APP_PID" 2>/dev/null; then
    echo "--- program $APP_PID still running ---"
    echo "its visible windows: $(xdotool search --all --onlyvisible --pid "$APP_PID" 2>/dev/null | paste -sd ' ' || true)"
    echo "active window: $(xdotool getactivewindow getwindowname 2>/dev/null || echo none)"
    local task
    for task in /proc/"$APP_PID"/task/*; do
      echo "thread $(cat "$task/comm" 2>/dev/null) state $(awk '{print $3}' "$task/stat" 2>/dev/null) waits in $(cat "$task/wchan" 2>/dev/null)"
    done
    if command -v gdb >/dev/null; then
      timeout 60 gdb -p "$APP_PID" -batch -ex 'thread apply all bt' 2>&1 | grep -E '^(Thread|#)' || true
    fi
  fi
}

# shellcheck source=x11.sh
source "$(dirname "${BASH_SOURCE[0]}")/x11.sh"

# --- X server and window manager -------------------------------------------
x_session_start "$WORK" || fail "no X session"
on_exit stop_app
log "X server on $DISPLAY, openbox running"

mkdir -m 700 "$WORK/runtime"
export XDG_RUNTIME_DIR="$WORK/runtime"
export QT_QPA_PLATFORM=xcb
export QT_LOGGING_RULES="simplethreads.memo.info=true"

# --- one program run -------------------------------------------------------
RUN=0
WID=""

start_app() {
  RUN=$((RUN + 1))
  "$BIN" >"$WORK/out.$RUN" 2>"$WORK/err.$RUN" &
  APP_PID=$!
  find_window() {
    WID=$(xdotool search --all --onlyvisible --pid "$APP_PID" --name '^Form1$' 2>/dev/null | head -n1)
    [[ -n $WID ]]
  }
  wait_until 20000 find_window || fail "no visible window named Form1"
}

# Client area's absolute position and size: "x y w h".
client_geometry() {
  xwininfo -id "$WID" | awk '
    /Absolute upper-left X:/ { x = $4 } /Absolute upper-left Y:/ { y = $4 }
    /^ *Width:/ { w = $2 } /^ *Height:/ { h = $2 }
    END { print x, y, w, h }'
}

# The outer frame, from the client area and the frame extents that the window
# manager publishes (_NET_FRAME_EXTENTS: left, right, top, bottom).
frame_geometry() {
  local x y w h l r t b
  read -r x y w h <<<"$(client_geometry)"
  read -r l r t b <<<"$(xprop -id "$WID" _NET_FRAME_EXTENTS | sed -n 's/.* = //p' | tr -d ',')"
  [[ -n $b ]] || return 1
  echo "$((x - l)) $((y - t)) $((w + l + r)) $((h + t + b))"
}

frame_is_laid_out() { [[ $(frame_geometry 2>/dev/null) == "$FRAME" ]]; }

check_frame() {
  wait_until 5000 frame_is_laid_out ||
    fail "outer frame is '$(frame_geometry || true)', expected '$FRAME' (x y w h)"
}

# The middle of a button, given by its client rectangle, in root coordinates.
button_point() {
  local cx cy cw ch bx by bw bh
  read -r cx cy cw ch <<<"$(client_geometry)"
  read -r bx by bw bh <<<"$1"
  echo "$((cx + bx + bw / 2)) $((cy + by + bh / 2))"
}

# Clicks a button with real pointer events. One xdotool command: the server
# takes the motion before the button events.
click() {
  local x y
  read -r x y <<<"$(button_point "$1")"
  xdotool mousemove "$x" "$y" click 1
}

memo_lines() { sed -n 's/^simplethreads\.memo: //p' "$WORK/err.$RUN"; }
memo_count() { memo_lines | wc -l; }
has_lines() { (($(memo_count) >= $1)); }
wait_lines() {
  wait_until "$2" has_lines "$1" || fail "memo has $(memo_count) new lines, expected $1: $(memo_lines | tr '\n' '|')"
}
line() { memo_lines | sed -n "${1}p"; }
expect_line() {
  local got
  got=$(line "$1")
  [[ $got == "$2" ]] || fail "memo line $1 is '$got', expected '$2'"
}

# Closes the window through the window manager: its Alt+F4 binding, sent to
# the active window (activate it first).
readonly CLOSE_KEYS=(key --clearmodifiers alt+F4)
send_close() { xdotool "${CLOSE_KEYS[@]}"; }

# Checks that the program ends with status 0 after the close. The bound
# catches a program that never ends, not a slow one: on a small or busy
# machine, and in a sanitizer's build with its leak check at exit, an end in
# order can take more than a second; the time it took is logged.
# A window still shown 5 s after its close was sent did not get the close: on
# two processors shared with other work, a close was once lost so, with the
# program idle in its event loop and its window shown and active. The close
# is sent once more, and the log says so; a program that got the close and
# does not end, or that ignores closes, still fails below.
check_exit() {
  local t0=$1 status
  app_gone() { ! kill -0 "$APP_PID" 2>/dev/null || [[ $(ps -o stat= -p "$APP_PID") == Z* ]]; }
  window_shown() { [[ -n $(xdotool search --all --onlyvisible --pid "$APP_PID" --name '^Form1$' 2>/dev/null) ]]; }
  if ! wait_until 5000 app_gone && window_shown; then
    log "the window was still shown 5 s after the close was sent: the close is sent again"
    xdotool windowactivate --sync "$WID"
    send_close
  fi
  wait_until 20000 app_gone || fail "program still running 20 s after the close"
  LAST_EXIT_MS=$(($(now_ms) - t0))
  status=0
  wait "$APP_PID" || status=$?
  APP_PID=""
  ((status == 0)) || fail "program ended with status $status"
}

# Nothing but memo lines on standard error, nothing at all on standard output.
check_output_clean() {
  local other
  other=$(grep -v '^simplethreads\.memo: ' "$WORK/err.$RUN" || true)
  [[ -z $other ]] || fail "unexpected output on standard error:"$'\n'"$other"
  [[ ! -s $WORK/out.$RUN ]] || fail "unexpected output on standard output: $(cat "$WORK/out.$RUN")"
}

# --- 1. the window and its buttons ------------------------------------------
start_app
check_frame
log "outer frame $FRAME (x y w h)"

# xprop lists each image of the property as "Icon (<w> x <h>):"; without -len
# it cuts the property short after the first few. The program gives the icon
# once its window is on the screen, so it may come just after the window.
icon_sizes=""
all_icon_sizes() {
  icon_sizes=$(xprop -len 100000000 -id "$WID" _NET_WM_ICON | sed -n 's/^.*Icon (\([0-9]*\) x \([0-9]*\)):.*$/\1x\2/p' |
    sort -n | paste -sd ' ')
  [[ $icon_sizes == "16x16 22x22 24x24 32x32 48x48 64x64 128x128 256x256" ]]
}
wait_until 5000 all_icon_sizes ||
  fail "window icon (_NET_WM_ICON) sizes are '$icon_sizes' 5 s after the window showed, expected 16 22 24 32 48 64 128 256"
log "window icon in sizes $icon_sizes"

t0=$(now_ms)
click "$BUTTON1"
click "$BUTTON1" # disabled by the first click: ignored
wait_lines 1 10000
sum_ms=$(($(now_ms) - t0))
expect_line 1 "Sum:5050"
((sum_ms >= 500)) || fail "Sum:5050 came after ${sum_ms} ms, sooner than 500 ms"
click "$BUTTON5"
wait_lines 2 10000
expect_line 2 "Err"
log "SumThread 100 -> Sum:5050 after ${sum_ms} ms, second click ignored; SumThread -1 -> Err"

if [[ -n ${E2E_SCREENSHOT:-} ]]; then
  read -r fx fy fw fh <<<"$FRAME"
  import -window root -crop "${fw}x${fh}+${fx}+${fy}" +repage "$E2E_SCREENSHOT"
  log "screenshot saved to $E2E_SCREENSHOT"
fi

# SumThread -1 pressed while SumThread 100 sums: both clicks must land within
# the run's 500 ms. On a busy machine they may not; such an attempt tests
# nothing, and the program is started afresh for another, up to five.
base=2 # memo lines before this part
for attempt in 1 2 3 4 5; do
  t1=$(now_ms)
  click "$BUTTON1" # usable again
  click "$BUTTON5" # while the first run sums
  gap_ms=$(($(now_ms) - t1))
  ((gap_ms < 500)) && break
  log "attempt $attempt: the two clicks took ${gap_ms} ms, the run may have ended in between; again, on a fresh start"
  wait_lines $((base + 2)) 10000
  xdotool windowactivate --sync "$WID"
  send_close
  check_exit "$(now_ms)"
  start_app
  base=0
done
((gap_ms < 500)) || fail "five times the two clicks took 500 ms or more (the last ${gap_ms} ms)"
wait_lines $((base + 2)) 10000
expect_line $((base + 1)) "Sum:5050"
expect_line $((base + 2)) "Err"
click "$BUTTON1" # left disabled: ignored
click "$BUTTON5"
wait_lines $((base + 3)) 10000
expect_line $((base + 3)) "Err"
log "SumThread 100 then SumThread -1 while it sums -> Sum:5050, Err; SumThread 100 stays disabled"

xdotool windowactivate --sync "$WID"
send_close
check_exit "$(now_ms)"
[[ $(memo_count) -eq $((base + 3)) ]] || fail "closing the idle window added memo lines: $(memo_lines | tr '\n' '|')"
check_output_clean
log "idle close: status 0 after ${LAST_EXIT_MS} ms"

# --- 2. closing the window during a run --------------------------------------
# The run takes more than 500 ms; the close is sent at a random moment of its
# first 350 ms. On a loaded machine the close may still take effect after the
# run has ended (the memo then shows Sum:5050): such a round tested nothing and
# is run again, up to as many extra times as the rounds asked for.
round=1
retries=0
while ((round <= ROUNDS)); do
  start_app
  check_frame
  xdotool windowactivate --sync "$WID"
  delay_ms=$((RANDOM % 331 + 20))
  read -r x y <<<"$(button_point "$BUTTON1")"
  t_click=$(now_ms)
  # Click, pause and close in one xdotool command, so that the pause is the
  # delay between them.
  xdotool mousemove "$x" "$y" click 1 sleep "$(printf '0.%03d' "$delay_ms")" "${CLOSE_KEYS[@]}"
  t_close=$(now_ms)
  check_exit "$t_close"
  check_output_clean
  memo=$(memo_lines | tr '\n' '|')
  gap_ms=$((t_close - t_click)) # from before the click to after the close was sent
  if [[ $memo == "Sum:5050|" ]] && ((retries < ROUNDS)); then
    retries=$((retries + 1))
    log "round $round/$ROUNDS: the run ended before the close (sent within ${gap_ms} ms); again"
    continue
  fi
  [[ $memo == "Stop|" ]] ||
    fail "round $round: memo got '$memo', expected 'Stop|' (close sent ${gap_ms} ms after the click)"
  log "round $round/$ROUNDS: close sent ${delay_ms}-${gap_ms} ms into the run: Stop, status 0 after ${LAST_EXIT_MS} ms"
  round=$((round + 1))
done

log "PASS"
