#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Windows program against a bare Win32 window of the same shape, under
# Wine on a virtual display: start-up to the window visible, peak working
# set, the idle program's processor time, and a 100-term run.
#
#   bench/wine-startup.sh [program.exe [bare.exe [rounds]]]
#
# Defaults: build/mingw/app/simplethreads.exe (window class TForm1, or
# $BENCH_PROGRAM_CLASS), build/mingw/bench/win32/bareform.exe (class
# BareForm), 15 rounds. After one uncounted start of each, each round starts each program once, alternating, from
# the driver (windriver.exe launch: from CreateProcess to a visible window of
# the class, then the peak working set one second later, then WM_CLOSE); the
# table gives medians, the start-up's shortest too (less sensitive to a busy
# machine), and the ratios program / bare (goal: within 1.10).
# Then, for the program alone: the processor time of all its threads over
# 10 s of idling with its window open (goal: none), each thread's wake-ups
# over 10 s with the memo focused (its caret blinks) and 10 s with a button
# focused (goal: none), and three 100-term runs,
# from the button greying out to Sum:5050 (goal: within 1.5 % of 500 ms where
# the high-resolution timer exists, never below 500 ms). Prints figures; fails
# only if a measurement cannot be made.
#
# Needs what .ci/wine-e2e.sh needs; the mingw preset built.
# shellcheck source=../.ci/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/../.ci/lib.sh"
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
ROOT=$(dirname "$HERE")
PROGRAM=$(realpath "${1:-$ROOT/build/mingw/app/simplethreads.exe}")
BARE=$(realpath "${2:-$ROOT/build/mingw/bench/win32/bareform.exe}")
ROUNDS=${3:-15}
PROGRAM_CLASS=${BENCH_PROGRAM_CLASS:-TForm1}
BARE_CLASS=BareForm
DRIVER=$ROOT/build/mingw/tests/app/win32/e2e/windriver.exe
for f in "$PROGRAM" "$BARE" "$DRIVER"; do
  [[ -f $f ]] || { echo "wine-startup: no $f (build the mingw preset)" >&2; exit 2; }
done
command -v xdotool >/dev/null || { echo "wine-startup: xdotool is not installed" >&2; exit 2; }
# shellcheck source=../.ci/wine-gui.sh
source "$ROOT/.ci/wine-gui.sh"

WORK=$(mktemp -d)
on_exit rm -rf "$WORK"
wine_gui_start "$WORK" "$ROOT/build/mingw/wine-gui-template"
winpath() { "$WINE" winepath -w "$1" 2>/dev/null | tr -d '\r'; }
PROGRAM_W=$(winpath "$PROGRAM")
BARE_W=$(winpath "$BARE")

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# One launch: appends "startup_ms peak_kb" to the file; the arguments after
# the file are the program's. The bare window takes its class as its
# argument; the program takes none (it refuses a stray one). The driver's
# answer goes to a file, not a pipe, and the driver has a bound of its own:
# a Wine process that hangs cannot hold the script. A launch that fails is
# shown and made once more (Wine now and then loses a start: the figures
# are what this script is for); a second failure fails.
launch() {
  local exe=$1 class=$2 out=$3 line attempt status why
  shift 3
  for attempt in 1 2; do
    status=0
    timeout -k 5 60 "$WINE" "$DRIVER" launch "$exe" "$class" "$@" \
      >"$WORK/launch.out" 2>"$WORK/launch.err" || status=$?
    ((status != 0)) || break
    why="status $status: $(tr '\n' ' ' <"$WORK/launch.err")"
    ((attempt == 1)) || fail "launch of $exe, twice: $why"
    log "launch of $exe failed, once more: $why"
  done
  line=$(cat "$WORK/launch.out")
  read -r _ s _ p _ e <<<"$line"
  [[ $e == 0 ]] || fail "$exe ended with status $e"
  echo "$s $p" >>"$out"
}
: >"$WORK/program"
: >"$WORK/bare"
# One start of each first, not counted: the first start of an executable
# reads it and its libraries from disk.
launch "$PROGRAM_W" "$PROGRAM_CLASS" "$WORK/warm"
launch "$BARE_W" "$BARE_CLASS" "$WORK/warm" "$BARE_CLASS"
for ((i = 1; i <= ROUNDS; i++)); do
  if ((i % 2)); then
    launch "$PROGRAM_W" "$PROGRAM_CLASS" "$WORK/program"
    launch "$BARE_W" "$BARE_CLASS" "$WORK/bare" "$BARE_CLASS"
  else
    launch "$BARE_W" "$BARE_CLASS" "$WORK/bare" "$BARE_CLASS"
    launch "$PROGRAM_W" "$PROGRAM_CLASS" "$WORK/program"
  fi
done
ps_ms=$(cut -d' ' -f1 "$WORK/program" | median)
bs_ms=$(cut -d' ' -f1 "$WORK/bare" | median)
ps_min=$(cut -d' ' -f1 "$WORK/program" | sort -g | head -n1)
bs_min=$(cut -d' ' -f1 "$WORK/bare" | sort -g | head -n1)
pw_kb=$(cut -d' ' -f2 "$WORK/program" | median)
bw_kb=$(cut -d' ' -f2 "$WORK/bare" | median)
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }

# Each thread's wake-ups (voluntary and involuntary context switches, from
# /proc: Wine's threads are the host's) over SECONDS, as "name=N" words.
# Under Wine a Windows thread's name (SetThreadDescription) is its comm.
wakeups() {
  local pid=$1 seconds=$2 f
  local -A before=()
  for f in /proc/"$pid"/task/*; do
    before[${f##*/}]=$(awk '/ctxt_switches/ {s += $2} END {print s}' "$f/status" 2>/dev/null)
  done
  sleep "$seconds"
  for f in /proc/"$pid"/task/*; do
    local tid=${f##*/} now name
    now=$(awk '/ctxt_switches/ {s += $2} END {print s}' "$f/status" 2>/dev/null) || continue
    name=$(tr ' ' '_' <"$f/comm")
    [[ -v "before[$tid]" ]] || continue
    if ((tid == pid)); then name=main; fi
    printf '%s=%s ' "$name" "$((now - before[$tid]))"
  done
}

# Idle processor time and 100-term runs, in one run of the program.
"$WINE" "$PROGRAM" >/dev/null 2>&1 &
APP_PID=$!
drv wait-window "$PROGRAM_CLASS" 20000 >/dev/null || fail "no window of class $PROGRAM_CLASS"
sleep 1 # start-up work done
read -r _ threads _ idle_100ns <<<"$(drv idle-cpu "$PROGRAM_CLASS" 10)" || fail "idle-cpu"
# The Windows process behind the loader: the one whose command line names
# the program (the loader execs into it).
WIN_PID=$(pgrep -f -n -- "${PROGRAM##*/}") || fail "no process of $PROGRAM"
# As started, the memo has the keyboard focus and its caret blinks: the main
# thread wakes for it, as any window with a focused edit control does. With
# the focus on a button (Tab) nothing of the program's has reason to wake.
idle_memo=$(wakeups "$WIN_PID" 10)
read -r x y w h <<<"$(drv rect "$PROGRAM_CLASS" "SumThread 100")"
xdotool search --sync --onlyvisible --pid "$WIN_PID" --name . windowactivate --sync key Tab \
  >/dev/null 2>&1 || log "no Tab sent: the wake-ups with the button focused are the memo's too"
sleep 1
idle_button=$(wakeups "$WIN_PID" 10)
runs=()
for ((i = 1; i <= 3; i++)); do
  drv watch-run "$PROGRAM_CLASS" "SumThread 100" "Sum:5050" 10000 >"$WORK/watch" 2>&1 &
  watch=$!
  armed() { grep -q '^armed' "$WORK/watch"; }
  wait_until 10000 armed || fail "the driver did not arm: $(cat "$WORK/watch")"
  click_centre "$x" "$y" "$w" "$h"
  wait "$watch" || fail "100-term run: $(cat "$WORK/watch")"
  read -r _ _ _ line_ms _ <<<"$(tail -n1 "$WORK/watch")"
  runs+=("$line_ms")
done
drv close "$PROGRAM_CLASS" 5000 >/dev/null || fail "the program did not end on WM_CLOSE"
wait "$APP_PID" || true
APP_PID=""
run_ms=$(printf '%s\n' "${runs[@]}" | median)
run_min=$(printf '%s\n' "${runs[@]}" | sort -g | head -n1)

printf '\n%-44s %12s %12s %8s\n' "under Wine, medians of $ROUNDS starts" "program" "bare window" "ratio"
printf '%-44s %12s %12s %8s\n' "start-up to the window visible (ms)" "$ps_ms" "$bs_ms" "$(ratio "$ps_ms" "$bs_ms")"
printf '%-44s %12s %12s %8s\n' "  shortest (ms)" "$ps_min" "$bs_min" "$(ratio "$ps_min" "$bs_min")"
printf '%-44s %12s %12s %8s\n' "peak working set (KiB)" "$pw_kb" "$bw_kb" "$(ratio "$pw_kb" "$bw_kb")"
printf '%-44s %12s\n' "idle 10 s: processor time, all threads (µs)" "$((idle_100ns / 10)) ($threads threads)"
printf '%-44s %s\n' "idle 10 s, memo focused: wake-ups" "${idle_memo% }"
printf '%-44s %s\n' "idle 10 s, button focused: wake-ups" "${idle_button% }"
printf '%-44s %12s\n' "100-term run, grey to Sum:5050 (ms)" "$run_ms median, $run_min shortest of 3"
