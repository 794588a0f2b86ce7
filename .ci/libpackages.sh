#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The libraries' Debian packages, round trip: builds libsimplethreads2 (the
# shared libraries) and libsimplethreads-dev (headers, static libraries, CMake
# package, pkg-config files, API reference) with scripts/libpackages.sh, into
# build/libpackages/debs, checks what each holds, checks them with
# lintian (errors and warnings fail), installs both with apt-get, builds the
# examples against the installed files the way a user of the packages would
# (find_package with no CMAKE_PREFIX_PATH, and pkg-config with no
# PKG_CONFIG_PATH), runs them, then purges the packages and checks that none
# of their files is left and dpkg knows neither.
#
# Needs root (or sudo) for apt-get, and the Debian packages of the leg
# libpackages (scripts/deps.sh). Refuses to run if either package is already
# installed, so as not to remove a user's copy (building them alone,
# scripts/libpackages.sh, has no such limit).
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"
cd "$(dirname "$0")/.."
root=$PWD
work=$root/build/libpackages
packages=(libsimplethreads2 libsimplethreads-dev)

sudo=()
[[ $(id -u) -eq 0 ]] || sudo=(sudo)
for pkg in "${packages[@]}"; do
  if dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
    fail "$pkg is installed already; remove it first"
  fi
done

rm -rf "$work"
mkdir -p "$work"
# The two .debs, built by the command a packager runs.
scripts/libpackages.sh "$work/debs" | tee "$work/debs.list" || fail "scripts/libpackages.sh failed"
debs=()
for pkg in "${packages[@]}"; do
  deb=$(grep "/${pkg}_[^/]*\.deb$" "$work/debs.list")
  [[ $(wc -l <<<"$deb") -eq 1 && -f $deb ]] || fail "expected one $pkg .deb in $work/debs, got: $deb"
  debs+=("$deb")
  log "built $deb"
  dpkg-deb --info "$deb"
  dpkg-deb --contents "$deb"
done
runtime_deb=${debs[0]} dev_deb=${debs[1]}

# What each package must hold: the SONAMEs and their shlibs entries; the
# static libraries and both flavours of the CMake package.
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
libdir=/usr/lib/$multiarch
version=$(dpkg-deb -f "$runtime_deb" Version)
shlibs=$(dpkg-deb --ctrl-tarfile "$runtime_deb" | tar -xO ./shlibs 2>/dev/null) ||
  fail "libsimplethreads2 has no shlibs file"
runtime_files=$(dpkg-deb --contents "$runtime_deb")
dev_files=$(dpkg-deb --contents "$dev_deb")
for name in platform framework testing tasks qtbridge glibbridge pollbridge; do
  grep -q " \./usr/lib/$multiarch/libsimplethreads_$name.so.2 -> " <<<"$runtime_files" ||
    fail "libsimplethreads2 has no libsimplethreads_$name.so.2"
  grep -qx "libsimplethreads_$name 2 libsimplethreads2 (>= $version)" <<<"$shlibs" ||
    fail "libsimplethreads2's shlibs has no entry for libsimplethreads_$name.so.2:"$'\n'"$shlibs"
  grep -q " \./usr/lib/$multiarch/libsimplethreads_$name.a$" <<<"$dev_files" ||
    fail "libsimplethreads-dev has no libsimplethreads_$name.a"
done
for pc in simplethreads simplethreads-glib simplethreads-testing simplethreads-tasks; do
  grep -q " \./usr/lib/$multiarch/pkgconfig/$pc\.pc$" <<<"$dev_files" ||
    fail "libsimplethreads-dev has no $pc.pc"
done
grep -q " \./usr/share/doc/libsimplethreads-dev/html/using-the-library\.html$" <<<"$dev_files" ||
  fail "libsimplethreads-dev's API reference has no guide (html/using-the-library.html)"
grep -q " \./usr/share/doc/libsimplethreads-dev/html/index\.html$" <<<"$dev_files" ||
  fail "libsimplethreads-dev has no API reference (share/doc/libsimplethreads-dev/html/index.html)"
for flavour in shared static; do
  grep -q "/cmake/SimpleThreads/SimpleThreadsTargets-$flavour.cmake$" <<<"$dev_files" ||
    fail "libsimplethreads-dev has no $flavour targets in its CMake package"
done
depends=$(dpkg-deb -f "$dev_deb" Depends)
[[ $depends == *"libsimplethreads2 (= $version)"* ]] ||
  fail "libsimplethreads-dev depends on '$depends', not on libsimplethreads2 (= $version)"

log "lintian"
lintian --fail-on error,warning --display-info "${debs[@]}"

purge() { "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get purge -y "${packages[@]}"; }
# Until the purge below has run, the way out purges.
purged=""
purge_on_exit() { [[ -n $purged ]] || purge >/dev/null 2>&1; }
on_exit purge_on_exit
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends \
  "${debs[@]}"
files=$(dpkg -L "${packages[@]}" | sort -u)

readelf -d "$libdir/libsimplethreads_framework.so.2" | grep -q 'Library soname: \[libsimplethreads_framework.so.2\]' ||
  fail "the installed libsimplethreads_framework.so.2 has no SONAME libsimplethreads_framework.so.2"

# The examples, built as a user of the packages builds them: nothing tells
# the build where the libraries are.
# shellcheck source=examples.sh
source .ci/examples.sh
examples_stderr=$work/stderr
flags="-Wall -Wextra -Wpedantic -Wshadow -Wconversion -Werror"
example() {
  local name=$1 build=$2
  shift 2
  if ! { cmake -S "examples/$name" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_CXX_FLAGS="$flags" "$@" && cmake --build "$build"; } >"$work/build.log" 2>&1; then
    cat "$work/build.log"
    fail "examples/$name against the packages: the build failed"
  fi
}
links_shared() {
  # (/lib is /usr/lib on a merged-/usr system, and the loader may name either.)
  ldd "$1" | grep -Eq "libsimplethreads_framework\.so\.2 => (/usr)?/lib/$multiarch/libsimplethreads_framework\.so\.2 " ||
    fail "$1 does not run on the installed shared framework: $(ldd "$1")"
}
example console "$work/console"
links_shared "$work/console/console_primes"
check "console (find_package, shared)" "$console_expected" "$work/console/console_primes"
example console "$work/console-static" -DSimpleThreads_SHARED_LIBS=OFF
! ldd "$work/console-static/console_primes" | grep -q simplethreads ||
  fail "the console example asked for the static libraries but links shared ones"
check "console (find_package, static)" "$console_expected" "$work/console-static/console_primes"
example qt-progress "$work/qt-progress"
links_shared "$work/qt-progress/qt_progress"
export XDG_RUNTIME_DIR=$work/runtime
mkdir -m 700 -p "$XDG_RUNTIME_DIR"
check "qt-progress (find_package, shared)" "$qt_expected" "$work/qt-progress/qt_progress"
# shellcheck disable=SC2046  # the flags are meant to be split
g++ -std=c++20 -O2 $flags examples/console/main.cpp -o "$work/console-pkg-config" \
  $(env -u PKG_CONFIG_PATH pkg-config --cflags --libs simplethreads)
links_shared "$work/console-pkg-config"
check "console (pkg-config)" "$console_expected" "$work/console-pkg-config"
# shellcheck disable=SC2046  # the flags are meant to be split
g++ -std=c++20 -O2 $flags examples/testing/CountdownTest.cpp examples/testing/uCountdownMgt.cpp \
  -o "$work/testing-pkg-config" $(env -u PKG_CONFIG_PATH pkg-config --cflags --libs simplethreads-testing)
links_shared "$work/testing-pkg-config"
check "testing (pkg-config)" "$testing_expected" "$work/testing-pkg-config"
# The test loop's and the descriptor bridge's examples, and every component
# at once (the GLib bridge's example needs a display: its component is asked
# for here, and its example runs in the consumers' leg).
example testing "$work/testing"
links_shared "$work/testing/countdown_test"
check "testing (find_package, shared)" "$testing_expected" "$work/testing/countdown_test"
example asio "$work/asio"
links_shared "$work/asio/asio_counter"
check "asio (find_package, shared)" "$asio_expected" "$work/asio/asio_counter"
mkdir -p "$work/components"
cat >"$work/components/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(components LANGUAGES CXX)
find_package(SimpleThreads 2 REQUIRED COMPONENTS qtbridge glibbridge pollbridge testing)
foreach(target framework qtbridge glibbridge pollbridge testing)
  if(NOT TARGET SimpleThreads::${target})
    message(FATAL_ERROR "no SimpleThreads::${target}")
  endif()
endforeach()
CMAKE
cmake -S "$work/components" -B "$work/components/build" -G Ninja >"$work/build.log" 2>&1 ||
  { cat "$work/build.log"; fail "find_package(SimpleThreads 2 REQUIRED COMPONENTS qtbridge glibbridge pollbridge testing) failed on the packages"; }
log "every component found on the packages: qtbridge glibbridge pollbridge testing"

purge
purged=1
for pkg in "${packages[@]}"; do
  ! dpkg -s "$pkg" >/dev/null 2>&1 || fail "$pkg still known to dpkg after the purge"
done
left=""
while read -r f; do
  [[ -f $f || -L $f ]] && left+=" $f"
done <<<"$files"
[[ -z $left ]] || fail "files left after the purge:$left"
log "PASS (built, lintian clean of errors and warnings, installed, examples built and run, purged without leftovers)"
