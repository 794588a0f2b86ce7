#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# End-to-end test of how the real program ends on signals and starts without
# a display, under a virtual X server with a window manager.
#
#   .ci/e2e-signals.sh <path to simplethreads> [rounds]
#
# Checks:
#   - --version prints "simplethreads <file version> (product version
#     <product version>)" and ends with status 0, without a display;
#   - with none of DISPLAY, WAYLAND_DISPLAY, QT_QPA_PLATFORM set, the program
#     prints one line naming them and the offscreen platform, and ends with
#     status 2;
#   - with DISPLAY naming a display where no X server runs, it prints one line
#     naming that display and the offscreen platform, and ends with status 2
#     (not in Qt's abort);
#   - a display named by -display, --display or the X platform's parameter
#     (-platform xcb:display=NAME) is the one checked, with DISPLAY unset; with
#     WAYLAND_DISPLAY set and DISPLAY unset the line says that DISPLAY is not
#     set; each ends with status 2 and one line naming the display;
#   - a platform that no plugin has (-platform bogus, QT_QPA_PLATFORM=bogus)
#     ends with status 2 and one line naming it (not in Qt's abort);
#   - a display whose socket accepts and hangs up (no X server behind it: Qt's
#     own connection fails) ends with status 2 and one line naming it, not in
#     Qt's abort nor by SIGPIPE, ten starts (needs python3 for the socket;
#     skipped, and said, without);
#   - the command line is read before the display is looked for: an unknown
#     option, or a version request with a stray argument, ends it with status
#     1 and one line naming the culprit, with no display, with a display that
#     is not there and with one that is; --version beside Qt's own options
#     (-platform offscreen) prints the version and ends with status 0;
#   - with DISPLAY unset, -display and -platform xcb:display=NAME show the
#     window on the display named;
#   - SIGTERM, SIGINT and SIGHUP, sent while the program is idle and while
#     "SumThread 100" runs (at a random moment of its first 350 ms), end it
#     with status 0 (bounded at 20 s); the run's outcome, Stop, reaches the memo
#     first; <rounds> times each (default 1);
#   - two SIGTERMs in a row during a run end it the same way;
#   - a signal ignored when the program starts (nohup) stays ignored.
# In every run the program must print nothing but the memo lines (no warning,
# no sanitizer report). The memo is read from the logging category
# "simplethreads.memo", as in .ci/e2e.sh.
#
# The program is started with the three signals at their default disposition
# (env --default-signal): a background job of a non-interactive shell starts
# with SIGINT ignored, which the program keeps.
#
# Needs: xvfb, openbox, xdotool, x11-utils (xwininfo, xprop).
# shellcheck source=lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

[[ $# -ge 1 && $# -le 2 ]] || { echo "usage: $0 <path to simplethreads> [rounds]" >&2; exit 2; }
BIN=$(realpath "$1")
ROUNDS=${2:-1}
[[ -x $BIN ]] || { echo "e2e-signals: not an executable: $1" >&2; exit 2; }
for tool in Xvfb openbox xdotool xwininfo xprop; do
  command -v "$tool" >/dev/null || { echo "e2e-signals: $tool is not installed" >&2; exit 2; }
done
readonly BUTTON1="232 32 153 25"  # client rectangle of "SumThread 100": x y w h

WORK=$(mktemp -d)
on_exit rm -rf "$WORK"
APP_PID=""
# KILL: a program that ignores the signal under test still ends.
stop_app() { stop_pid "$APP_PID" KILL; }

RUN=0
fail_details() {
  if [[ -f $WORK/err.$RUN ]]; then
    echo "--- program stderr (run $RUN) ---"
    cat "$WORK/err.$RUN"
  fi
}
# shellcheck source=x11.sh
source "$(dirname "${BASH_SOURCE[0]}")/x11.sh"

# --- without a display --------------------------------------------------------
NODISPLAY=(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM)
status=0
version=$("${NODISPLAY[@]}" "$BIN" --version 2>"$WORK/version.err") || status=$?
((status == 0)) || fail "--version ended with status $status"
[[ $version =~ ^simplethreads\ [0-9]+(\.[0-9]+){3}\ \(product\ version\ [0-9.]+\)$ ]] ||
  fail "--version printed '$version'"
[[ $version == "simplethreads 2.0.1.2 (product version 2.0.1.1.08)" ]] ||
  fail "--version printed '$version', not the version record's 2.0.1.2 and 2.0.1.1.08"
log "--version: $version"

status=0
"${NODISPLAY[@]}" "$BIN" >"$WORK/nodisplay.out" 2>"$WORK/nodisplay.err" || status=$?
((status == 2)) || fail "without a display: status $status, expected 2"
[[ ! -s $WORK/nodisplay.out ]] || fail "without a display: output on standard output"
[[ $(wc -l <"$WORK/nodisplay.err") -eq 1 ]] ||
  fail "without a display: expected one line, got: $(cat "$WORK/nodisplay.err")"
msg=$(cat "$WORK/nodisplay.err")
for word in DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM offscreen; do
  [[ $msg == *"$word"* ]] || fail "without a display: the line does not name $word: $msg"
done
log "no display: status 2, '$msg'"

# A display number where no X server runs: none has its socket or lock file.
DEAD=99
while [[ -e /tmp/.X11-unix/X$DEAD || -e /tmp/.X$DEAD-lock ]]; do DEAD=$((DEAD + 1)); done
DEADDISPLAY=(env -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u XDG_SESSION_TYPE DISPLAY=":$DEAD")
status=0
"${DEADDISPLAY[@]}" "$BIN" >"$WORK/dead.out" 2>"$WORK/dead.err" || status=$?
((status == 2)) || fail "DISPLAY=:$DEAD (no server): status $status, expected 2: $(cat "$WORK/dead.err")"
[[ ! -s $WORK/dead.out ]] || fail "DISPLAY=:$DEAD (no server): output on standard output"
[[ $(wc -l <"$WORK/dead.err") -eq 1 ]] ||
  fail "DISPLAY=:$DEAD (no server): expected one line, got: $(cat "$WORK/dead.err")"
msg=$(cat "$WORK/dead.err")
for word in "':$DEAD'" DISPLAY QT_QPA_PLATFORM=offscreen; do
  [[ $msg == *"$word"* ]] || fail "DISPLAY=:$DEAD (no server): the line does not name $word: $msg"
done
log "DISPLAY=:$DEAD, no server there: status 2, '$msg'"

# check_command_line WHERE EXPECTED_STATUS EXPECTED_TEXT PROGRAM ARGS...: the
# program ends with EXPECTED_STATUS; status 0 prints EXPECTED_TEXT alone on
# standard output, any other status one line on standard error that names it
# (nothing on standard output). A program that shows its window instead is
# stopped after 20 s (status 124).
check_command_line() {
  local where=$1 expected=$2 text=$3 status=0 out err
  shift 3
  timeout -k 1 20 "$@" >"$WORK/cl.out" 2>"$WORK/cl.err" || status=$?
  out=$(cat "$WORK/cl.out") err=$(cat "$WORK/cl.err")
  ((status == expected)) || fail "$where: '$*' ended with status $status, expected $expected: $err"
  if ((expected == 0)); then
    [[ $out == "$text" ]] || fail "$where: '$*' printed '$out', expected '$text'"
  else
    [[ -z $out ]] || fail "$where: '$*' printed on standard output: $out"
    [[ $(wc -l <"$WORK/cl.err") -eq 1 && $err == *"$text"* ]] ||
      fail "$where: '$*': expected one line naming $text on standard error, got: $err"
  fi
}
for where in "no display" "DISPLAY=:$DEAD (no server)"; do
  if [[ $where == "no display" ]]; then run=("${NODISPLAY[@]}"); else run=("${DEADDISPLAY[@]}"); fi
  check_command_line "$where" 1 "'bogus'" "${run[@]}" "$BIN" --bogus
  check_command_line "$where" 1 "'stray'" "${run[@]}" "$BIN" -v stray
  check_command_line "$where" 0 "$version" "${run[@]}" "$BIN" -platform offscreen --version
done
log "--bogus and -v stray: status 1; -platform offscreen --version: status 0; with no display or a dead one"

# The display named on the command line, with DISPLAY unset; Wayland's
# variable alone names no X display.
NOX=(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u XDG_SESSION_TYPE)
check_command_line "-display" 2 "':$DEAD'" "${NOX[@]}" "$BIN" -display ":$DEAD"
check_command_line "--display" 2 "':$DEAD'" "${NOX[@]}" "$BIN" --display ":$DEAD"
check_command_line "-platform xcb:display=" 2 "':$DEAD'" "${NOX[@]}" "$BIN" -platform "xcb:display=:$DEAD"
check_command_line "QT_QPA_PLATFORM=xcb:display=" 2 "':$DEAD'" "${NOX[@]}" QT_QPA_PLATFORM="xcb:display=:$DEAD" "$BIN"
check_command_line "WAYLAND_DISPLAY alone" 2 "DISPLAY is not set" "${NOX[@]}" WAYLAND_DISPLAY=wayland-0 "$BIN"
log "-display, --display, -platform xcb:display= and QT_QPA_PLATFORM=xcb:display=, DISPLAY unset: status 2 naming :$DEAD; WAYLAND_DISPLAY alone: 'DISPLAY is not set'"

# A platform that no plugin has.
check_command_line "-platform bogus" 2 "'bogus'" "${DEADDISPLAY[@]}" "$BIN" -platform bogus
check_command_line "QT_QPA_PLATFORM=bogus" 2 "'bogus'" "${NOX[@]}" QT_QPA_PLATFORM=bogus "$BIN"
log "-platform bogus, QT_QPA_PLATFORM=bogus: status 2, '$(cat "$WORK/cl.err")'"

# A socket that accepts and hangs up, where the display's server would be:
# the check's connect succeeds, Qt's X connection fails.
if command -v python3 >/dev/null; then
  HANGUP=$((DEAD + 1))
  while [[ -e /tmp/.X11-unix/X$HANGUP || -e /tmp/.X$HANGUP-lock ]]; do HANGUP=$((HANGUP + 1)); done
  python3 -c '
import socket, sys
s = socket.socket(socket.AF_UNIX)
s.bind("\0/tmp/.X11-unix/X" + sys.argv[1])
s.listen(8)
print("listening", flush=True)
while True:
    c, _ = s.accept()
    c.close()
' "$HANGUP" >"$WORK/hangup.out" 2>&1 &
  HANGUP_PID=$!
  on_exit stop_pid "$HANGUP_PID"
  hangup_listening() { grep -q listening "$WORK/hangup.out"; }
  wait_until 10000 hangup_listening || fail "the socket that hangs up never listened: $(cat "$WORK/hangup.out")"
  # Ten times: Qt's opening request meets the socket before or after it has
  # hung up as the two processes race, and after, the write raises SIGPIPE.
  for ((i = 1; i <= 10; i++)); do
    check_command_line "a socket that hangs up, start $i" 2 "':$HANGUP'" "${NOX[@]}" DISPLAY=":$HANGUP" "$BIN"
  done
  log "DISPLAY=:$HANGUP, a socket that accepts and hangs up, ten starts: status 2, '$(cat "$WORK/cl.err")'"
  stop_pid "$HANGUP_PID"
else
  log "no python3: a socket that hangs up is not tried"
fi

# --- X server and window manager -------------------------------------------
x_session_start "$WORK" || fail "no X session"
on_exit stop_app
log "X server on $DISPLAY, openbox running"

mkdir -m 700 "$WORK/runtime"
export XDG_RUNTIME_DIR="$WORK/runtime"
export QT_QPA_PLATFORM=xcb
export QT_LOGGING_RULES="simplethreads.memo.info=true"

check_command_line "with a display" 1 "'bogus'" "$BIN" --bogus
check_command_line "with a display" 1 "'stray'" "$BIN" -v stray
check_command_line "with a display" 0 "$version" "$BIN" -platform xcb --version
log "with a display: --bogus and -v stray: status 1; -platform xcb --version: status 0"

# --- one program run -------------------------------------------------------
WID=""
APP_ARGS=()    # given to the program by start_app
start_app() {  # [env options...]: given to env before the program
  RUN=$((RUN + 1))
  env --default-signal=TERM,INT,HUP "$@" "$BIN" "${APP_ARGS[@]}" >"$WORK/out.$RUN" 2>"$WORK/err.$RUN" &
  APP_PID=$!
  find_window() {
    WID=$(xdotool search --all --onlyvisible --pid "$APP_PID" --name '^Form1$' 2>/dev/null | head -n1)
    [[ -n $WID ]]
  }
  wait_until 20000 find_window || fail "no visible window named Form1"
}
memo_lines() { sed -n 's/^simplethreads\.memo: //p' "$WORK/err.$RUN" | tr '\n' '|'; }
check_output_clean() {
  local other
  other=$(grep -v '^simplethreads\.memo: ' "$WORK/err.$RUN" || true)
  [[ -z $other ]] || fail "unexpected output on standard error:"$'\n'"$other"
  [[ ! -s $WORK/out.$RUN ]] || fail "unexpected output on standard output: $(cat "$WORK/out.$RUN")"
}
app_gone() { ! kill -0 "$APP_PID" 2>/dev/null || [[ $(ps -o stat= -p "$APP_PID") == Z* ]]; }
# Checks that the program ends with status 0 after t0. The bound catches a
# program that never ends, not a slow one: on a small or busy machine (and in
# a sanitizer's build) an end in order can take more than a second; the time
# it took is logged.
check_exit() {
  local t0=$1 status=0
  wait_until 20000 app_gone || fail "program still running 20 s after the signal"
  EXIT_MS=$(($(now_ms) - t0))
  wait "$APP_PID" || status=$?
  APP_PID=""
  ((status == 0)) || fail "program ended with status $status"
}
button1_point() {
  local cx cy bx by bw bh
  read -r cx cy _ _ <<<"$(xwininfo -id "$WID" | awk '
    /Absolute upper-left X:/ { x = $4 } /Absolute upper-left Y:/ { y = $4 } END { print x, y, 0, 0 }')"
  read -r bx by bw bh <<<"$BUTTON1"
  echo "$((cx + bx + bw / 2)) $((cy + by + bh / 2))"
}

# The display named on the command line, DISPLAY unset: the window shows
# there.
for named in "-display $DISPLAY" "-platform xcb:display=$DISPLAY"; do
  read -r -a APP_ARGS <<<"$named"
  start_app -u DISPLAY
  t0=$(now_ms)
  kill -TERM "$APP_PID"
  check_exit "$t0"
  check_output_clean
  log "DISPLAY unset, $named: window shown, SIGTERM: status 0"
done
APP_ARGS=()

for sig in TERM INT HUP; do
  # Idle: the signal ends the program; no run, no memo line.
  start_app
  t0=$(now_ms)
  kill -"$sig" "$APP_PID"
  check_exit "$t0"
  check_output_clean
  [[ -z $(memo_lines) ]] || fail "SIG$sig while idle: memo got '$(memo_lines)'"
  log "SIG$sig while idle: status 0 after ${EXIT_MS} ms"

  # During a run: Stop is delivered, then the program ends. A round in which
  # the run ended before the signal (a loaded machine) is run again.
  round=1 retries=0
  while ((round <= ROUNDS)); do
    start_app
    read -r x y <<<"$(button1_point)"
    xdotool mousemove "$x" "$y" click 1
    sleep "$(printf '0.%03d' $((RANDOM % 331 + 20)))"
    t0=$(now_ms)
    kill -"$sig" "$APP_PID"
    check_exit "$t0"
    check_output_clean
    memo=$(memo_lines)
    if [[ $memo == "Sum:5050|" ]] && ((retries < ROUNDS)); then
      retries=$((retries + 1))
      log "SIG$sig during a run, round $round: the run ended first; again"
      continue
    fi
    [[ $memo == "Stop|" ]] || fail "SIG$sig during a run: memo got '$memo', expected 'Stop|'"
    log "SIG$sig during a run, round $round/$ROUNDS: Stop, status 0 after ${EXIT_MS} ms"
    round=$((round + 1))
  done
done

# Two signals in a row: the second, while the first is handled, changes nothing.
start_app
read -r x y <<<"$(button1_point)"
xdotool mousemove "$x" "$y" click 1
sleep 0.1
t0=$(now_ms)
kill -TERM "$APP_PID"
kill -TERM "$APP_PID"
check_exit "$t0"
check_output_clean
[[ $(memo_lines) == "Stop|" ]] || fail "two SIGTERMs during a run: memo got '$(memo_lines)'"
log "two SIGTERMs during a run: Stop, status 0 after ${EXIT_MS} ms"

# An ignored SIGHUP (as under nohup) stays ignored; SIGTERM still ends the program.
start_app --ignore-signal=HUP
kill -HUP "$APP_PID"
sleep 0.3
kill -0 "$APP_PID" 2>/dev/null && ! app_gone || fail "an ignored SIGHUP ended the program"
t0=$(now_ms)
kill -TERM "$APP_PID"
check_exit "$t0"
check_output_clean
log "SIGHUP ignored at start stays ignored; SIGTERM then: status 0 after ${EXIT_MS} ms"

log "PASS"
