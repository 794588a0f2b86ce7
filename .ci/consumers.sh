#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds and runs each program in examples/ the way another project would use
# the framework, three ways each:
#   find_package      against a fresh install prefix (cmake --install);
#   FetchContent      from this checkout (SOURCE_DIR: no network);
#   add_subdirectory  of this checkout;
# and the console example once more through pkg-config (simplethreads.pc),
# the GTK 4 one through simplethreads-glib.pc, the test loop's through
# simplethreads-testing.pc; the README's FetchContent lines as written, against
# a fresh clone of this repository's branch; then a consumer's own shared
# library (tests/consumer-plugin) on the installed static libraries. The
# installed package's components are asked for, together and alone: those
# built are found, an unknown one and the Win32 bridge off Windows fail saying
# why; each installed header stops a build below C++20 saying so.
# The console example is then cross-built for 64-bit Windows with MinGW-w64
# (cmake/mingw-w64-x86_64.cmake) the same three ways, find_package against a
# prefix that the cross-built framework was installed into, and each build is
# run under Wine (cmake/wine-run.sh, in a Wine prefix of its own, whose server
# is ended on the way out).
# Every consumer build treats warnings as errors under -Wall -Wextra -Wpedantic
# -Wshadow -Wconversion, so the public headers must be clean under them. Each
# run's output is checked: the console example's whole output, the Qt, Asio
# and GTK 4 examples' result lines, the test loop example's verdict (its test
# runs through CTest too) (the Qt one runs on Qt's offscreen
# platform, the GTK 4 one on a private Xvfb display started here; both quit
# by themselves).
# The console example's builds from source hide Qt, GoogleTest and pkg-config
# (so GLib) from CMake (the test loop example's too): the framework, the descriptor
# bridge and the test loop need nothing
# but a C++20 compiler. Each consumer's build tree must hold no executable
# but the consumer's program: none of the project's tests, benchmarks (the
# bare Win32 window among them) or programs.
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

# The GTK 4 example's display: a private Xvfb (it picks a free display
# number and writes it to the pipe), stopped on the way out.
exec 5>"$work/display"
Xvfb -displayfd 5 -screen 0 1280x1024x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
exec 5>&-
on_exit stop_pid "$xvfb_pid"
for _ in $(seq 100); do
  [ -s "$work/display" ] && break
  sleep 0.1
done
[ -s "$work/display" ] || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
DISPLAY=":$(head -n 1 "$work/display")"
export DISPLAY
unset WAYLAND_DISPLAY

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
  timings+=("$(printf '%-13s %-17s %6s s' "$what" "$via" "$(seconds "$t0" "$t1")")")
}

# components <what> <ok | the message expected> <components> [cmake options...]:
# configures a project that asks the installed package for the components
# (REQUIRED) and checks each target is there, or that the configure fails
# saying the message.
mkdir -p "$work/components"
cat >"$work/components/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(components LANGUAGES CXX)
find_package(SimpleThreads 2 REQUIRED COMPONENTS ${COMPONENTS})
foreach(component IN LISTS COMPONENTS)
  if(NOT TARGET SimpleThreads::${component})
    message(FATAL_ERROR "component ${component} found without its target")
  endif()
endforeach()
CMAKE
components() {
  local what=$1 expect=$2 list=$3 out status=0
  shift 3
  rm -rf "$work/components/build"
  out=$(cmake -S "$work/components" -B "$work/components/build" -G Ninja \
    -DCOMPONENTS="$list" "$@" 2>&1) || status=$?
  out=$(printf '%s\n' "$out" | tr -s ' \n' ' ')
  if [ "$expect" = ok ]; then
    [ "$status" -eq 0 ] || fail "components $what ($list): the configure failed: $out"
  elif [ "$status" -eq 0 ] || [[ $out != *"$expect"* ]]; then
    fail "components $what ($list): expected a failure saying '$expect', got status $status: $out"
  fi
  echo "ok   components $what: $list ($expect)"
}

echo "== The framework, installed into a fresh prefix"
cmake -S . -B "$work/framework" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DSIMPLE_BUILD_TESTS=OFF -DSIMPLE_BUILD_APP=OFF >/dev/null
cmake --build "$work/framework" >"$work/build.log" || { cat "$work/build.log"; exit 1; }
cmake --install "$work/framework" --prefix "$prefix" >/dev/null
(cd "$prefix" && find . -mindepth 1 | sort | sed 's|^\./|  |')
# Each installed header, included first by a build that is not C++20, stops
# it with the message that says so, before any other diagnostic (a toolkit's
# header that this compile cannot find comes after it).
while IFS= read -r header; do
  first=$(printf '#include <%s>\n' "$header" |
    g++ -std=c++17 -fsyntax-only -I"$prefix/include" -x c++ - 2>&1 | grep -m1 'error' || true)
  [[ $first == *"SimpleThreads needs C++20: compile with -std=c++20"* ]] ||
    fail "<$header> under -std=c++17: the first error is not the C++20 one: $first"
done < <(cd "$prefix/include" && find simplethreads -name '*.h' ! -path '*/detail/*' ! -name Export.h | sort)
log "every installed header says plainly that it needs C++20"
components installed ok "glibbridge;pollbridge" -DCMAKE_PREFIX_PATH="$prefix"
components installed ok "qtbridge;glibbridge;pollbridge" -DCMAKE_PREFIX_PATH="$prefix"
components installed "has no component nosuch" nosuch -DCMAKE_PREFIX_PATH="$prefix"
components installed "for Windows only" winbridge -DCMAKE_PREFIX_PATH="$prefix"

# example: its program and what it must print (its arguments after the name).
program_of() {
  case "$1" in
    console) echo console_primes ;;
    qt-progress) echo qt_progress ;;
    asio) echo asio_counter ;;
    gtk4-progress) echo gtk4_progress ;;
    testing) echo countdown_test ;;
    coroutine) echo coroutine_primes ;;
  esac
}
expected_of() {
  case "$1" in
    console) echo "$console_expected" ;;
    qt-progress) echo "$qt_expected" ;;
    asio) echo "$asio_expected" ;;
    gtk4-progress) echo "$gtk_expected" ;;
    testing) echo "$testing_expected" ;;
    coroutine) echo "$coroutine_expected" ;;
  esac
}
for example in console qt-progress asio gtk4-progress testing coroutine; do
  program=$(program_of "$example")
  args=()
  [ "$example" = gtk4-progress ] && args=(--auto-quit)
  for via in find_package FetchContent add_subdirectory; do
    build=$work/$example-$via
    extra=()
    if { [ "$example" = console ] || [ "$example" = testing ] || [ "$example" = coroutine ]; } &&
      [ "$via" != find_package ]; then
      extra=(-DCMAKE_DISABLE_FIND_PACKAGE_Qt6=ON -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON
        -DCMAKE_DISABLE_FIND_PACKAGE_PkgConfig=ON)
    fi
    consumer "$example" "$example" "$via" "$build" -DCMAKE_PREFIX_PATH="$prefix" "${extra[@]}"
    only_program "$example ($via)" "$build" "$program"
    check "$example ($via)" "$(expected_of "$example")" "$build/$program" "${args[@]}"
    if [ "$example" = testing ]; then
      # The test as its project registers it, through CTest.
      ctest --test-dir "$build" --output-on-failure --timeout 60 >"$work/ctest.log" 2>&1 ||
        { cat "$work/ctest.log"; fail "$example ($via): ctest failed"; }
    fi
  done
done

t0=$(now)
# shellcheck disable=SC2046  # the flags are meant to be split
g++ -std=c++20 -O2 $flags examples/console/main.cpp -o "$work/console-pkg-config" \
  $(PKG_CONFIG_PATH="$prefix/lib/pkgconfig" pkg-config --cflags --libs simplethreads)
t1=$(now)
timings+=("$(printf '%-13s %-17s %6s s' console pkg-config "$(seconds "$t0" "$t1")")")
check "console (pkg-config)" "$console_expected" "$work/console-pkg-config"
t0=$(now)
# shellcheck disable=SC2046  # the flags are meant to be split
g++ -std=c++20 -O2 $flags examples/gtk4-progress/main.cpp -o "$work/gtk4-pkg-config" \
  $(PKG_CONFIG_PATH="$prefix/lib/pkgconfig" pkg-config --cflags --libs simplethreads-glib gtk4)
t1=$(now)
timings+=("$(printf '%-13s %-17s %6s s' gtk4-progress pkg-config "$(seconds "$t0" "$t1")")")
check "gtk4-progress (pkg-config)" "$gtk_expected" "$work/gtk4-pkg-config" --auto-quit
# An option the GTK 4 example does not know ends it before it opens a window,
# display or none: status 1, the option and the usage on standard error,
# nothing on standard output (one that opened its window anyway would wait
# there until the bound below).
status=0
out=$(timeout 30 "$work/gtk4-pkg-config" --bogus 2>"$work/bogus.err") || status=$?
if [[ $status -ne 1 || -n $out ]] || ! grep -qx "gtk4_progress: unknown option '--bogus'" "$work/bogus.err" ||
  ! grep -q '^Usage: gtk4_progress' "$work/bogus.err"; then
  fail "gtk4-progress --bogus: expected status 1 and the usage on standard error, got status $status" \
    "(124: still running after 30 s), output '$out', standard error: $(cat "$work/bogus.err")"
fi
echo "ok   gtk4-progress --bogus: status 1 and the usage"
# The test loop's example through its own file, which brings the framework:
# no CMake, no test framework.
t0=$(now)
# shellcheck disable=SC2046  # the flags are meant to be split
g++ -std=c++20 -O2 $flags examples/testing/CountdownTest.cpp examples/testing/uCountdownMgt.cpp \
  -o "$work/testing-pkg-config" $(PKG_CONFIG_PATH="$prefix/lib/pkgconfig" pkg-config --cflags --libs simplethreads-testing)
t1=$(now)
timings+=("$(printf '%-13s %-17s %6s s' testing pkg-config "$(seconds "$t0" "$t1")")")
check "testing (pkg-config)" "$testing_expected" "$work/testing-pkg-config"

# The README's FetchContent lines, exactly as written but for the repository's
# place, against a fresh clone of the published branch alone (no tags, no
# other branches: what a user's clone holds), in a small program that posts
# from a worker and checks the delivery on the main thread. The guide's copy
# of the lines must be the same.
echo "== The README's FetchContent lines, on a fresh clone"
fresh=$work/fresh-clone
git clone --quiet --no-tags --single-branch "$root" "$fresh"
readme_fetch=$(awk '/^```cmake/ { code = 1; next } /^```/ { code = 0 } code' README.md |
  sed -n '/^include(FetchContent)/,/^FetchContent_MakeAvailable(/p')
[[ $readme_fetch == *'FetchContent_Declare(SimpleThreads GIT_REPOSITORY <path or URL> '* ]] ||
  fail "README.md has no FetchContent lines with GIT_REPOSITORY <path or URL>:"$'\n'"$readme_fetch"
declare_line=$(grep '^FetchContent_Declare(' <<<"$readme_fetch")
grep -qxF "$declare_line" docs/using-the-library.md ||
  fail "docs/using-the-library.md does not give the README's line: $declare_line"
mkdir -p "$work/readme-fetch"
{
  echo 'cmake_minimum_required(VERSION 3.25)'
  echo 'project(readme_fetch LANGUAGES CXX)'
  printf '%s\n' "${readme_fetch//<path or URL>/$fresh}"
  echo 'add_executable(readme_fetch main.cpp)'
  echo 'target_link_libraries(readme_fetch PRIVATE SimpleThreads::framework)'
} >"$work/readme-fetch/CMakeLists.txt"
cat >"$work/readme-fetch/main.cpp" <<'CPP'
#include <simplethreads/framework/uSimpleThread.h>
#include <simplethreads/framework/uSimpleUI.h>
#include <simplethreads/platform/MainThread.h>
#include <simplethreads/platform/Thread.h>

#include <cstdio>
#include <memory>
#include <thread>
#include <utility>

using namespace simplethreads;

int main() {
  platform::SetMainThread();
  TSimpleUIScope Dispatcher;
  const std::thread::id MainId = std::this_thread::get_id();
  long long Sum = 0;
  bool OnMain = false;
  bool Delivered = false;
  {
    auto Worker = platform::MakeThread<TSimpleThread>(/*AInitCOM=*/false);
    Worker->PostJob([&] {
      auto Partial = std::make_unique<long long>(0);
      for (int I = 1; I <= 100; ++I) *Partial += I;
      TSimpleUI::Post(std::move(Partial), [&](long long& Value) {
        Sum = Value;
        OnMain = std::this_thread::get_id() == MainId;
        Delivered = true;
      });
    });
    platform::PumpUntil([&] { return Delivered; });
  }
  std::printf("sum %lld delivered %s\n", Sum, OnMain ? "on the main thread" : "on another thread");
  return 0;
}
CPP
t0=$(now)
if ! { cmake -S "$work/readme-fetch" -B "$work/readme-fetch/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_CXX_FLAGS="$flags" && cmake --build "$work/readme-fetch/build"; } >"$work/build.log" 2>&1; then
  cat "$work/build.log"
  fail "the README's FetchContent lines on a fresh clone: the build failed"
fi
t1=$(now)
timings+=("$(printf '%-13s %-17s %6s s' readme FetchContent-git "$(seconds "$t0" "$t1")")")
check "the README's FetchContent lines (fresh clone)" "sum 5050 delivered on the main thread" \
  "$work/readme-fetch/build/readme_fetch"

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
components "for Windows" ok "winbridge;pollbridge" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DSimpleThreads_DIR="$work/prefix-windows/lib/cmake/SimpleThreads"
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
