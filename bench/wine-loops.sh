#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The loop benchmarks on the Win32 message loop, under Wine on a virtual
# display: TSimpleUI::Post through the Win32 bridge against PostMessage, the
# same measurements and table as bench/run.sh prints for GLib and Asio. Every
# row's name says that Wine ran it (the figures are Wine's, not Windows').
#
#   bench/wine-loops.sh [loopbench.exe] [benchmark options...]
#
# Default: build/mingw/bench/win32/loopbench.exe (build the mingw preset).
# The options are the program's own: --smoke, --repetitions=N, --data=DIR
# (a Linux path; the timelines for bench/plot.sh go there), --flood-ms=N,
# --only=CASE. Floods last 200 ms unless --flood-ms says otherwise: under
# Wine a queued item of SimpleUI takes some 130 us to drain (bench/RESULTS.md),
# so the items of a one-second flood would take minutes.
# Needs what .ci/wine-e2e.sh needs.
# shellcheck source=../.ci/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/../.ci/lib.sh"
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
ROOT=$(dirname "$HERE")
EXE="$ROOT/build/mingw/bench/win32/loopbench.exe"
if [[ $# -gt 0 && $1 != -* ]]; then
  EXE=$1
  shift
fi
[[ -f $EXE ]] || { echo "wine-loops: no $EXE (build the mingw preset)" >&2; exit 2; }
EXE=$(realpath "$EXE")
# shellcheck source=../.ci/wine-gui.sh
source "$ROOT/.ci/wine-gui.sh"

WORK=$(mktemp -d)
on_exit rm -rf "$WORK"
wine_gui_start "$WORK" "$ROOT/build/mingw/wine-gui-template"
args=(--flood-ms=200)
for a in "$@"; do
  case $a in
    --data=*) args+=("--data=$("$WINE" winepath -w "${a#--data=}" 2>/dev/null | tr -d '\r')") ;;
    *) args+=("$a") ;;
  esac
done
echo "date: $(date -u '+%Y-%m-%d %H:%M UTC'), load $(cut -d' ' -f1-3 /proc/loadavg), $("$WINE" --version)"
# The program bounds each of its measurements itself; this bound is for Wine.
timeout -k 5 1800 "$WINE" "$EXE" "${args[@]}" 2>"$WORK/err" | tr -d '\r' || {
  status=$?
  cat "$WORK/err" >&2
  fail "loopbench ended with status $status"
}
