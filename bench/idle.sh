#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Shows how much processor time the program uses with its window open and
# nothing running: starts it, lets it settle, then reads each thread's
# processor time (utime+stime ticks from /proc/<pid>/task/<tid>/stat, and the
# nanosecond run time from .../schedstat) and its context switches before and
# after a quiet interval. A thread that neither polls nor runs a timer shows
# 0 switches and 0 us.
#
# The threads are reported in three groups:
#   - the main thread (thread id = process id);
#   - the framework's threads: those the program starts itself, which the
#     framework names (the dispatcher "SimpleUI", a worker after its class,
#     "TSumThread") or which keep the program's name; their goal is no
#     wake-up at all;
#   - the toolkit's threads, which Qt names (QXcbEventQueue, QDBusConnection).
# The main thread wakes only for the caret of the focused memo, which Qt's
# timer toggles twice per cursor flash time (the desktop's setting; 1000 ms
# where the desktop sets none, as under Xvfb: IDLE_FLASH_MS tells the script
# another); the report gives the toggles expected and the main thread's
# switches per toggle. With --focus-button no caret blinks: nothing may wake.
#
#   bench/idle.sh [--focus-button] [program] [seconds]
#
# The program defaults to build/dev/app/simplethreads, the interval to 10 s.
# Without DISPLAY it starts Xvfb (xvfb-run) and, when installed, openbox, so
# that the window is activated as on a desktop; without xvfb-run it falls back
# to Qt's offscreen platform. --focus-button presses Tab first (xdotool), which
# moves the keyboard focus from the memo to the first button.
set -euo pipefail
cd "$(dirname "$0")/.."

focus_button=""
if [[ "${1:-}" == "--focus-button" ]]; then
  focus_button=1
  shift
fi
program="${1:-build/dev/app/simplethreads}"
seconds="${2:-10}"
[[ -x "$program" ]] || { echo "no program at $program (build the dev preset)" >&2; exit 1; }

if [[ -z "${IDLE_INNER:-}" && -z "${DISPLAY:-}" && -x "$(command -v xvfb-run || true)" ]]; then
  args=("$program" "$seconds")
  [[ -n "$focus_button" ]] && args=(--focus-button "${args[@]}")
  IDLE_INNER=1 exec xvfb-run -a -s "-screen 0 1024x768x24" "$0" "${args[@]}"
fi
wm=""
if [[ -n "${IDLE_INNER:-}" && -n "${DISPLAY:-}" && -x "$(command -v openbox || true)" ]]; then
  openbox >/dev/null 2>&1 &
  wm=$!
  sleep 1
fi
[[ -n "${DISPLAY:-}" ]] || export QT_QPA_PLATFORM=offscreen

"$program" 2>/dev/null &
pid=$!
cleanup() {
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  [[ -n "$wm" ]] && kill "$wm" 2>/dev/null || true
}
trap cleanup EXIT
sleep 2  # start-up: window shown, threads idle
if [[ -n "$focus_button" ]]; then
  xdotool search --sync --name '^Form1$' windowactivate --sync key Tab
fi
sleep 1

# One line per thread: tid name ticks run-ns switches
snapshot() {
  local f
  for f in /proc/"$pid"/task/*; do
    local rest run
    rest=$(sed 's/.*) //' "$f/stat")
    read -r -a stat <<<"$rest"
    read -r run _ <"$f/schedstat"
    # After the name, utime and stime are the 12th and 13th fields.
    echo "${f##*/} $(tr ' ' '_' <"$f/comm") $((stat[11] + stat[12])) $run" \
      "$(awk '/ctxt_switches/ {s += $2} END {print s}' "$f/status")"
  done
}

before=$(snapshot)
sleep "$seconds"
after=$(snapshot)

echo "date: $(date -u '+%Y-%m-%d %H:%M UTC'); $(nproc) CPUs," \
  "$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')"
echo "program: $program; platform: ${QT_QPA_PLATFORM:-xcb on $DISPLAY}${wm:+ with openbox}" \
  "${focus_button:+; focus moved to the first button}"
flash_ms=${IDLE_FLASH_MS:-1000}
toggles=$((seconds * 2000 / flash_ms))
[[ -n "$focus_button" ]] && toggles=0
echo "over $seconds s, per thread:"
join <(sort <<<"$before") <(sort <<<"$after") | awk -v hz="$(getconf CLK_TCK)" -v main="$pid" \
  -v toggles="$toggles" -v flash="$flash_ms" '
  { if ($1 == main) name_of_main = $2
    tid[NR] = $1; nm[NR] = $2; t[NR] = $7 - $3; u[NR] = ($8 - $4) / 1000; s[NR] = $9 - $5 }
  END {
    # The framework names its threads (the dispatcher, a worker after its
    # class); an unnamed one keeps the program name.
    for (i = 1; i <= NR; i++) {
      fw = nm[i] == name_of_main || nm[i] == "SimpleUI" || nm[i] ~ /^T[A-Z]/
      g = (tid[i] == main) ? "main" : (fw ? "framework" : "toolkit")
      printf "  %-7s %-16s %-9s %4d ticks (1/%d s) %9d us run %6d switches\n", tid[i], nm[i], g, t[i], hz, u[i], s[i]
      n[g]++; T[g] += t[i]; U[g] += u[i]; S[g] += s[i]
    }
    printf "framework threads (%d): %d ticks, %d us run, %d switches (goal: 0)%s\n", n["framework"],
      T["framework"], U["framework"], S["framework"], S["framework"] + U["framework"] == 0 ? "" : "  NOT MET"
    if (toggles > 0)
      printf "main thread: %d ticks, %d us run, %d switches; caret toggles expected at %d ms flash time: %d, %.1f switches per toggle\n",
        T["main"], U["main"], S["main"], flash, toggles, S["main"] / toggles
    else
      printf "main thread: %d ticks, %d us run, %d switches (no caret: goal 0)%s\n", T["main"], U["main"],
        S["main"], S["main"] == 0 ? "" : "  NOT MET"
    printf "toolkit threads (%d): %d ticks, %d us run, %d switches\n", n["toolkit"], T["toolkit"],
      U["toolkit"], S["toolkit"]
  }'
