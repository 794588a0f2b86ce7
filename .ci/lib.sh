# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# The preamble of every CI script (and of the scripts that share its helpers,
# bench/wine-startup.sh). Sourced by bash, first thing:
#
#   source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
#
# Turns on strict mode (errexit, nounset, pipefail) and defines:
#
#   on_exit CMD [ARG...]   registers a cleanup action: the command with its
#                          arguments as they are now (a function of the
#                          script's, to read its state at exit). One EXIT trap
#                          runs every action registered, the last registered
#                          first, whatever the outcome: success, fail, a failed
#                          command under errexit, or SIGINT, SIGTERM or SIGHUP
#                          (which end the script with status 130). An action
#                          that fails does not stop the others, nor change the
#                          script's exit status.
#   stop_pid PID [SIGNAL]  sends SIGNAL (default TERM) to PID if it still
#                          runs, and waits for it; nothing if PID is empty.
#   log MSG...             prints "<name>: MSG" on standard output.
#   fail MSG...            prints "<name>: FAIL: MSG" on standard error, then
#                          what the script's own fail_details function (if it
#                          defines one) prints, also on standard error, and
#                          exits with status 1.
#   check_results FILE N   for a checker's results, one line a check, each
#                          "ok ..." or "FAIL ...": prints them sorted by
#                          their second field and fails unless there are N
#                          lines and none is a FAIL.
#
# <name> is CI_NAME: the script's file name without .sh, unless the script set
# CI_NAME before sourcing this file.
#
# No script sets a trap of its own on EXIT, INT, TERM or HUP: that would
# replace the one that runs the actions.

[[ -z ${_CI_LIB_LOADED:-} ]] || return 0
_CI_LIB_LOADED=1

set -euo pipefail

CI_NAME=${CI_NAME:-$(basename "$0" .sh)}

_CI_EXIT_ACTIONS=()

on_exit() { _CI_EXIT_ACTIONS+=("$(printf '%q ' "$@")"); }

_ci_run_exit_actions() {
  local status=$? i
  set +e
  for ((i = ${#_CI_EXIT_ACTIONS[@]} - 1; i >= 0; i--)); do
    eval "${_CI_EXIT_ACTIONS[i]}"
  done
  exit "$status"
}
trap _ci_run_exit_actions EXIT
trap 'exit 130' INT TERM HUP

stop_pid() {
  local pid=${1:-} signal=${2:-TERM}
  [[ -n $pid ]] || return 0
  if kill -0 "$pid" 2>/dev/null; then
    kill -"$signal" "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
}

log() { echo "$CI_NAME: $*"; }

fail() {
  echo "$CI_NAME: FAIL: $*" >&2
  if declare -F fail_details >/dev/null; then
    fail_details >&2 || true
  fi
  exit 1
}

check_results() {
  local file=$1 expected=$2 count failures
  sort -k2 "$file"
  failures=$(grep -c '^FAIL' "$file" || true)
  count=$(grep -c . "$file" || true)
  [[ $count -eq $expected ]] || fail "$count results for $expected checks"
  [[ $failures -eq 0 ]] || fail "$failures check(s) failed"
  log "all $count checks passed"
}
