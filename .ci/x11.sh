# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# Shared by the scripts that show windows on a private X server (.ci/e2e.sh,
# .ci/e2e-signals.sh, .ci/wine-gui.sh). Sourced by bash, after .ci/lib.sh
# (sourced here too, for the scripts that have not); defines:
#
#   now_ms                     milliseconds of the wall clock.
#   wait_until MS CMD...       runs CMD every 10 ms until it succeeds; fails
#                              once MS milliseconds have passed.
#   x_session_start WORK       starts Xvfb on a free display (its number read
#                              back from -displayfd into WORK/display) and,
#                              once the server answers, openbox on it; waits
#                              until both answer, exports
#                              DISPLAY and sets XVFB_PID and WM_PID; on a
#                              failure prints why (with the server's or the
#                              window manager's log) and returns 1. Registers
#                              the stop of each process it starts (on_exit):
#                              on the way out the window manager is stopped,
#                              then the server, after whatever the caller
#                              registered later (the program under test).
# A window manager matters: without one, windows have no frame, and Wine's
# managed windows take about 2 s to close.

# shellcheck source=lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

now_ms() { echo $(($(date +%s%N) / 1000000)); }

wait_until() {
  local timeout_ms=$1
  shift
  local deadline=$(($(now_ms) + timeout_ms))
  until "$@"; do
    (($(now_ms) < deadline)) || return 1
    sleep 0.01
  done
}

x_session_start() {
  local work=$1
  exec 5>"$work/display"
  Xvfb -displayfd 5 -screen 0 1280x1024x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
  XVFB_PID=$!
  on_exit stop_pid "$XVFB_PID"
  exec 5>&-
  _x_display_known() { [[ -s $work/display ]]; }
  if ! wait_until 10000 _x_display_known; then
    echo "Xvfb did not start: $(cat "$work/xvfb.log")" >&2
    return 1
  fi
  DISPLAY=":$(tr -d '\n' <"$work/display")"
  export DISPLAY
  # The number can be read before the server takes connections, and the
  # window manager tries to connect only once: it starts when a client has
  # been answered.
  _x_server_answers() { xprop -root >/dev/null 2>&1; }
  if ! wait_until 10000 _x_server_answers; then
    echo "Xvfb on $DISPLAY never answered: $(cat "$work/xvfb.log")" >&2
    return 1
  fi
  openbox --sm-disable >"$work/openbox.log" 2>&1 &
  WM_PID=$!
  on_exit stop_pid "$WM_PID"
  _x_wm_running() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }
  if ! wait_until 10000 _x_wm_running; then
    echo "openbox did not start: $(cat "$work/openbox.log")" >&2
    return 1
  fi
}
