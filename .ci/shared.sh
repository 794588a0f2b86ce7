#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The shared flavour of the libraries (preset shared: BUILD_SHARED_LIBS=ON,
# RelWithDebInfo): builds it with the tests and the program and runs the
# tests but the stress campaigns (the plugin test among them: a shared library of the test tree sees
# the program's dispatcher, main thread and thread-local state); checks that
# each library carries its SONAME (lib<name>.so.<major>); installs it into a
# fresh prefix, checks the installed libsimplethreads_framework.so.2, builds
# the examples against the install (find_package and pkg-config) and runs
# them, checking that they run on the installed shared libraries; then
# compares the ABI with the stored one (scripts/abi-check.sh, which reuses
# this build).
#
# Needs the Debian packages of the preset shared and of the leg abi
# (scripts/deps.sh). SIMPLE_JOBS caps the tests run at once (default: one a
# processor). Prints how long each part took.
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"
cd "$(dirname "$0")/.."
root=$PWD
build=$root/build/shared
work=$build/consumers
prefix=$work/prefix
now() { date +%s; }

t0=$(now)
cmake --preset shared
cmake --build --preset shared
t1=$(now)
# The stress campaigns run in the other legs, on the same code.
ctest --preset shared -j "${SIMPLE_JOBS:-$(nproc)}" -LE stress
t2=$(now)

major=$(sed -n 's/^CMAKE_PROJECT_VERSION_MAJOR:STATIC=//p' "$build/CMakeCache.txt")
for name in platform framework qtbridge; do
  lib=$(find "$build/$name" -maxdepth 1 -name "libsimplethreads_$name.so.*.*")
  [[ -n $lib ]] || fail "the shared build made no libsimplethreads_$name.so.<version>"
  readelf -d "$lib" | grep -q "Library soname: \[libsimplethreads_$name.so.$major\]" ||
    fail "$lib has no SONAME libsimplethreads_$name.so.$major: $(readelf -d "$lib" | grep SONAME)"
done

rm -rf "$work"
mkdir -p "$work"
cmake --install "$build" --prefix "$prefix" >/dev/null
installed=$prefix/lib/libsimplethreads_framework.so.$major
[[ -f $installed ]] || fail "the install has no $installed"
readelf -d "$installed" | grep -q "Library soname: \[libsimplethreads_framework.so.$major\]" ||
  fail "the installed $installed has no SONAME libsimplethreads_framework.so.$major"

# shellcheck source=examples.sh
source .ci/examples.sh
examples_stderr=$work/stderr
export XDG_RUNTIME_DIR=$work/runtime
mkdir -m 700 -p "$XDG_RUNTIME_DIR"
flags="-Wall -Wextra -Wpedantic -Wshadow -Wconversion -Werror"
# on_installed <program>: the program runs on the installed shared framework.
on_installed() {
  ldd "$1" | grep -q "libsimplethreads_framework.so.$major => $installed " ||
    fail "$1 does not run on $installed: $(ldd "$1")"
}
for example in console qt-progress; do
  if ! { cmake -S "examples/$example" -B "$work/$example" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_PREFIX_PATH="$prefix" && cmake --build "$work/$example"; } \
    >"$work/build.log" 2>&1; then
    cat "$work/build.log"
    fail "examples/$example on the shared install: the build failed"
  fi
done
on_installed "$work/console/console_primes"
check "console (find_package, shared)" "$console_expected" "$work/console/console_primes"
on_installed "$work/qt-progress/qt_progress"
check "qt-progress (find_package, shared)" "$qt_expected" "$work/qt-progress/qt_progress"
# pkg-config names no run path: the loader is told where the prefix is.
# shellcheck disable=SC2046  # the flags are meant to be split
g++ -std=c++20 -O2 $flags examples/console/main.cpp -o "$work/console-pkg-config" \
  $(PKG_CONFIG_PATH="$prefix/lib/pkgconfig" pkg-config --cflags --libs simplethreads)
LD_LIBRARY_PATH=$prefix/lib on_installed "$work/console-pkg-config"
check "console (pkg-config, shared)" "$console_expected" env LD_LIBRARY_PATH="$prefix/lib" "$work/console-pkg-config"
t3=$(now)

scripts/abi-check.sh
t4=$(now)
log "build $((t1 - t0)) s, tests $((t2 - t1)) s, install and examples $((t3 - t2)) s, ABI check $((t4 - t3)) s"
