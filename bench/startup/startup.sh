#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Linux program against a bare Qt 6 window built beside it, on a private
# virtual X server with no window manager: time from exec to the window
# mapped, and peak resident memory with the window up. Both are started in
# turn, interleaved (A B, B A, ...), so that load on a shared machine hits
# both alike; one uncounted start of each comes first.
#
#   bench/startup/startup.sh [rounds [program [bare window]]]
#
# With STARTUP_WM=openbox the server has a window manager, as a desktop
# does: the map timed is then that of the frame it puts around the window,
# its own work included (needs openbox and x11-utils).
#
# Defaults: 31 rounds, build/bench/app/simplethreads,
# build/bench/bench/startup/startup_bare_window (the bench preset). Prints
# the medians with their spread (min..max) and the ratios program / bare
# (goal: within 1.05 for both) as rows of bench/run.sh's table; fails only if
# a measurement cannot be made.
#
# Needs: xvfb; libxcb1-dev when the bench preset is built (the timing client).
# shellcheck source=../../.ci/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../.ci/lib.sh"
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
ROUNDS=${1:-31}
PROGRAM=$(realpath "${2:-$ROOT/build/bench/app/simplethreads}")
BARE=$(realpath "${3:-$ROOT/build/bench/bench/startup/startup_bare_window}")
MAPWAIT=$ROOT/build/bench/bench/startup/startup_mapwait
for f in "$PROGRAM" "$BARE" "$MAPWAIT"; do
  [[ -x $f ]] || { echo "startup: no $f (build the bench preset, with libxcb1-dev)" >&2; exit 2; }
done
command -v Xvfb >/dev/null || { echo "startup: Xvfb is not installed" >&2; exit 2; }

WORK=$(mktemp -d)
on_exit rm -rf "$WORK"
if [[ ${STARTUP_WM:-} == openbox ]]; then
  # shellcheck source=../../.ci/x11.sh
  source "$ROOT/.ci/x11.sh"
  x_session_start "$WORK" || fail "no X session"
else
  # A server of its own, its number read back from -displayfd; no window
  # manager (the timing client watches the root window's children).
  exec 5>"$WORK/display"
  Xvfb -displayfd 5 -screen 0 1280x1024x24 -nolisten tcp >"$WORK/xvfb.log" 2>&1 &
  XVFB_PID=$!
  on_exit stop_pid "$XVFB_PID"
  exec 5>&-
  for ((i = 0; i < 1000; i++)); do [[ ! -s $WORK/display ]] || break; sleep 0.01; done
  [[ -s $WORK/display ]] || fail "Xvfb did not start: $(cat "$WORK/xvfb.log")"
  export DISPLAY=":$(tr -d '\n' <"$WORK/display")"
fi
mkdir -m 700 "$WORK/runtime"
export XDG_RUNTIME_DIR="$WORK/runtime"
unset WAYLAND_DISPLAY QT_QPA_PLATFORM XDG_SESSION_TYPE

"$MAPWAIT" "$ROUNDS" 500 "$PROGRAM" "$BARE" >"$WORK/starts" || fail "a start could not be measured"

# row WHAT COLUMN UNIT [min]: the ratio of the medians (the goal is read on
# it; with "min", of the shortest: less sensitive to a busy machine), the
# spread of the per-round ratios (round i's program over round i's bare
# window), and each side's median (min..max).
row() {
  awk -v what="$1" -v col="$2" -v unit="$3" -v of="${4:-median}" '
    function median(a, n,   i, j, t) {
      for (i = 2; i <= n; i++) for (j = i; j > 1 && a[j - 1] > a[j]; j--) { t = a[j]; a[j] = a[j - 1]; a[j - 1] = t }
      return (n % 2) ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
    }
    $1 == "A" { p[$2] = $col } $1 == "B" { b[$2] = $col }
    END {
      n = 0
      for (r in p) { n++; pv[n] = p[r]; bv[n] = b[r]; q = p[r] / b[r]
                     if (n == 1 || q < lo) lo = q; if (n == 1 || q > hi) hi = q }
      pm = median(pv, n); bm = median(bv, n); r = (of == "min") ? pv[1] / bv[1] : pm / bm
      printf "%-36s %6.3f %13s %8s %4s   %s: %s (%s..%s) / %s (%s..%s)\n", what, r,
        sprintf("%.3f..%.3f", lo, hi), (of == "min") ? "-" : "<= 1.05",
        (of == "min") ? "-" : (r <= 1.05) ? "yes" : "NO",
        unit, pm, pv[1], pv[n], bm, bv[1], bv[n]
    }' "$WORK/starts"
}
printf '%-36s %6s %13s %8s %4s   %s\n' "program / bare Qt 6 window, $ROUNDS starts${STARTUP_WM:+, $STARTUP_WM}" ratio \
  "round spread" goal met "medians (min..max): program / bare"
row "start-up: exec to window mapped" 3 ms
row "  the same, shortest starts" 3 ms min
row "start-up: peak resident memory" 4 KiB
