# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# What the examples print, and how a CI script checks a run of one; sourced
# by .ci/consumers.sh and .ci/libpackages.sh after lib.sh. The caller sets
# examples_stderr to a file for the program's standard error.

# shellcheck disable=SC2034  # read by the scripts that source this file
console_expected="counting primes below 10
primes below 10: 4 (counted on PrimeWorker)
counting primes below 100
primes below 100: 25 (counted on PrimeWorker)
counting primes below 1000
primes below 1000: 168 (counted on PrimeWorker)
counting primes below 10000
primes below 10000: 1229 (counted on PrimeWorker)
counting primes below 100000
primes below 100000: 9592 (counted on PrimeWorker)
done: 5 jobs, every result handled on the main thread"
# shellcheck disable=SC2034
qt_expected="qt-progress: bar at 100 of 100, primes below 2000000: 148933"
# shellcheck disable=SC2034
asio_expected="asio: counter at 4000 from 4 workers, every addition on the main thread"
# shellcheck disable=SC2034
gtk_expected="gtk4-progress: bar at 100 of 100, primes below 2000000: 148933"
# shellcheck disable=SC2034
testing_expected="countdown: 3 2 1 done, each on the main thread"
# shellcheck disable=SC2034
coroutine_expected="counting primes below 10
primes below 10: 4 (printed on the main thread)
counting primes below 100
primes below 100: 25 (printed on the main thread)
counting primes below 1000
primes below 1000: 168 (printed on the main thread)
counting primes below 10000
primes below 10000: 1229 (printed on the main thread)
total: 1426
dropped: the count's locals were destroyed, it never ran
its awaiter saw the cancellation
done"

# check <what> <expected> <program...>: runs the program (bounded) and
# compares its standard output with the expected text. Line ends are compared
# without their carriage returns, which a Windows program prints.
check() {
  local what=$1 expected=$2 out status=0
  shift 2
  # shellcheck disable=SC2154  # set by the sourcing script
  out=$(QT_QPA_PLATFORM=offscreen timeout 120 "$@" 2>"$examples_stderr") || status=$?
  out=${out//$'\r'/}
  if [ "$status" -ne 0 ] || [ "$out" != "$expected" ]; then
    echo "FAIL $what: status $status, output:"
    printf '%s\n' "$out"
    echo "--- expected:"
    printf '%s\n' "$expected"
    echo "--- standard error:"
    cat "$examples_stderr"
    exit 1
  fi
  echo "ok   $what"
}
