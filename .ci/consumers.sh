#!/usr/bin/env bash
# Builds and runs each program in examples/ the way another project would use
# the framework, three ways each:
#   find_package      against a fresh install prefix (cmake --install);
#   FetchContent      from this checkout (SOURCE_DIR: no network);
#   add_subdirectory  of this checkout;
# and the console example once more through pkg-config (simplethreads.pc).
# Every consumer build treats warnings as errors under -Wall -Wextra -Wpedantic
# -Wshadow -Wconversion, so the public headers must be clean under them. Each
# run's output is checked: the console example's whole output, the Qt example's
# result line (it runs on Qt's offscreen platform and quits by itself).
# The console example's builds from source hide Qt and GoogleTest from CMake:
# the framework needs nothing but a C++20 compiler.
# Prints the installed tree and the wall time of each consumer build
# (configure + build, from an empty build folder).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
install_deps consumers

root=$PWD
work=$root/build/consumers
prefix=$work/prefix
flags="-Wall -Wextra -Wpedantic -Wshadow -Wconversion -Werror"
rm -rf "$work"
mkdir -p "$work"
export XDG_RUNTIME_DIR=$work/runtime
mkdir -m 700 -p "$XDG_RUNTIME_DIR"

now() { date +%s.%N; }
seconds() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", b - a }'; }
timings=()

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
qt_expected="qt-progress: bar at 100 of 100, primes below 2000000: 148933"

# check <what> <expected> <program...>: runs the program (bounded) and
# compares its standard output with the expected text.
check() {
  local what=$1 expected=$2 out status=0
  shift 2
  out=$(QT_QPA_PLATFORM=offscreen timeout 120 "$@" 2>"$work/stderr") || status=$?
  if [ "$status" -ne 0 ] || [ "$out" != "$expected" ]; then
    echo "FAIL $what: status $status, output:"
    printf '%s\n' "$out"
    echo "--- expected:"
    printf '%s\n' "$expected"
    echo "--- standard error:"
    cat "$work/stderr"
    exit 1
  fi
  echo "ok   $what"
}

echo "== The framework, installed into a fresh prefix"
cmake -S . -B "$work/framework" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DSIMPLE_BUILD_TESTS=OFF -DSIMPLE_BUILD_APP=OFF >/dev/null
cmake --build "$work/framework" >"$work/build.log" || { cat "$work/build.log"; exit 1; }
cmake --install "$work/framework" --prefix "$prefix" >/dev/null
(cd "$prefix" && find . -mindepth 1 | sort | sed 's|^\./|  |')

for example in console qt-progress; do
  for via in find_package FetchContent add_subdirectory; do
    build=$work/$example-$via
    extra=()
    if [ "$example" = console ] && [ "$via" != find_package ]; then
      extra=(-DCMAKE_DISABLE_FIND_PACKAGE_Qt6=ON -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON)
    fi
    t0=$(now)
    if ! { cmake -S "examples/$example" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_CXX_FLAGS="$flags" -DSIMPLETHREADS_VIA="$via" \
      -DCMAKE_PREFIX_PATH="$prefix" -DSIMPLETHREADS_SOURCE_DIR="$root" "${extra[@]}" &&
      cmake --build "$build"; } >"$work/build.log" 2>&1; then
      cat "$work/build.log"
      echo "FAIL $example ($via): the build failed"
      exit 1
    fi
    t1=$(now)
    timings+=("$(printf '%-12s %-17s %6s s' "$example" "$via" "$(seconds "$t0" "$t1")")")
    if [ "$example" = console ]; then
      check "$example ($via)" "$console_expected" "$build/console_primes"
    else
      check "$example ($via)" "$qt_expected" "$build/qt_progress"
    fi
  done
done

t0=$(now)
# shellcheck disable=SC2046  # the flags are meant to be split
g++ -std=c++20 -O2 $flags examples/console/main.cpp -o "$work/console-pkg-config" \
  $(PKG_CONFIG_PATH="$prefix/lib/pkgconfig" pkg-config --cflags --libs simplethreads)
t1=$(now)
timings+=("$(printf '%-12s %-17s %6s s' console pkg-config "$(seconds "$t0" "$t1")")")
check "console (pkg-config)" "$console_expected" "$work/console-pkg-config"

echo "== Consumer builds, configure + build, wall time"
printf '  %s\n' "${timings[@]}"
