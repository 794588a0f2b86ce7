#!/usr/bin/env bash
# Builds and runs each program in examples/ the way another project would use
# the framework, three ways each:
#   find_package      against a fresh install prefix (cmake --install);
#   FetchContent      from this checkout (SOURCE_DIR: no network);
#   add_subdirectory  of this checkout;
# and the console example once more through pkg-config (simplethreads.pc);
# then a consumer's own shared library (tests/consumer-plugin) on the
# installed static libraries.
# The console example is then cross-built for 64-bit Windows with MinGW-w64
# (cmake/mingw-w64-x86_64.cmake) the same three ways, find_package against a
# prefix that the cross-built framework was installed into, and each build is
# run under Wine (cmake/wine-run.sh, in a Wine prefix of its own, whose server
# is ended on the way out).
# Every consumer build treats warnings as errors under -Wall -Wextra -Wpedantic
# -Wshadow -Wconversion, so the public headers must be clean under them. Each
# run's output is checked: the console example's whole output, the Qt example's
# result line (it runs on Qt's offscreen platform and quits by itself).
# The console example's builds from source hide Qt and GoogleTest from CMake:
# the framework needs nothing but a C++20 compiler. Each consumer's build tree
# must hold no executable but the consumer's program: none of the project's
# tests, benchmarks (the bare Win32 window among them) or programs.
# Prints the installed tree and the wall time of each consumer build
# (configure + build, from an empty build folder).
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"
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

# shellcheck source=examples.sh
source .ci/examples.sh
examples_stderr=$work/stderr

# only_program <what> <build folder> <program>: the program is the one
# executable built in the folder (CMake's own compiler checks, under
# CMakeFiles, aside).
only_program() {
  local what=$1 build=$2 program=$3 built
  built=$(cd "$build" && find . -name CMakeFiles -prune -o -type f -perm -u+x -print | sed 's|^\./||' | sort)
  [[ $built == "$program" ]] ||
    fail "$what: expected $program alone in the build folder, found:"$'\n'"$built"
}

# consumer <what> <example> <via> <build folder> [cmake options...]: configures
# and builds the example from an empty folder, with the framework got the
# given way, and adds the wall time to the timings.
consumer() {
  local what=$1 example=$2 via=$3 build=$4 t0 t1
  shift 4
  t0=$(now)
  if ! { cmake -S "examples/$example" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_CXX_FLAGS="$flags" -DSIMPLETHREADS_VIA="$via" -DSIMPLETHREADS_SOURCE_DIR="$root" "$@" &&
    cmake --build "$build"; } >"$work/build.log" 2>&1; then
    cat "$work/build.log"
    fail "$what ($via): the build failed"
  fi
  t1=$(now)
  timings+=("$(printf '%-12s %-17s %6s s' "$what" "$via" "$(seconds "$t0" "$t1")")")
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
    consumer "$example" "$example" "$via" "$build" -DCMAKE_PREFIX_PATH="$prefix" "${extra[@]}"
    if [ "$example" = console ]; then
      only_program "$example ($via)" "$build" console_primes
      check "$example ($via)" "$console_expected" "$build/console_primes"
    else
      only_program "$example ($via)" "$build" qt_progress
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

# A consumer's own shared library on the installed static libraries (they are
# position-independent), loaded by a program of the consumer's.
build=$work/consumer-plugin
t0=$(now)
if ! { cmake -S tests/consumer-plugin -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_PREFIX_PATH="$prefix" && cmake --build "$build"; } >"$work/build.log" 2>&1; then
  cat "$work/build.log"
  fail "the consumer's shared library on the static libraries: the build failed"
fi
t1=$(now)
timings+=("$(printf '%-12s %-17s %6s s' plugin find_package "$(seconds "$t0" "$t1")")")
[[ -f $prefix/lib/libsimplethreads_framework.a ]] || fail "the prefix holds no static framework"
! ldd "$build/libprimes_plugin.so" | grep -q libsimplethreads ||
  fail "the consumer's shared library links shared SimpleThreads libraries, not the static ones"
check "plugin (shared library on the static libraries)" \
  "plugin: sum 5050 delivered on the main thread" "$build/plugin_host"

echo "== The console example for Windows (MinGW-w64), run under Wine"
toolchain=$root/cmake/mingw-w64-x86_64.cmake
wine_prefix=$work/wine-prefix
stop_wine() { WINEPREFIX=$wine_prefix wineserver -k >/dev/null 2>&1; }
on_exit stop_wine
cmake -S . -B "$work/framework-windows" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DSIMPLE_BUILD_TESTS=OFF -DSIMPLE_BUILD_APP=OFF >/dev/null
cmake --build "$work/framework-windows" >"$work/build.log" || { cat "$work/build.log"; exit 1; }
cmake --install "$work/framework-windows" --prefix "$work/prefix-windows" >/dev/null
for via in find_package FetchContent add_subdirectory; do
  build=$work/console-windows-$via
  if [ "$via" = find_package ]; then
    # The toolchain confines package searches to the MinGW-w64 sysroot: the
    # package's own folder is named instead of a prefix.
    extra=(-DSimpleThreads_DIR="$work/prefix-windows/lib/cmake/SimpleThreads")
  else
    extra=(-DCMAKE_DISABLE_FIND_PACKAGE_Qt6=ON -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON)
  fi
  consumer console.exe console "$via" "$build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" "${extra[@]}"
  only_program "console for Windows ($via)" "$build" console_primes.exe
  check "console for Windows ($via), under Wine" "$console_expected" \
    "$root/cmake/wine-run.sh" --prefix="$wine_prefix" "$build/console_primes.exe"
done

echo "== Consumer builds, configure + build, wall time"
printf '  %s\n' "${timings[@]}"
