#!/bin/sh
# SPDX-License-Identifier: MIT
# The ABI check (scripts/abi-check.sh) on a library of one function, built
# three ways and checked against a stored ABI of its own in a temporary
# folder:
#
#   original  bool simplethreads::AbiProbe(int)
#   changed   int simplethreads::AbiProbe(int)
#                                      the return type changed: a change to
#                                      what is there, which abidiff calls a
#                                      change but not an incompatible one
#   added     the original and int simplethreads::AbiAdded(int)
#
# The check must fail on the changed library and --update must refuse to
# store it; the added function passes and --update stores it.
#
#   AbiCheckTest.sh <path to abi-check.sh> <C++ compiler>
#
# Needs abigail-tools; without abidw or abidiff it is skipped (status 77).
set -eu
script=$1
cxx=$2
for tool in abidw abidiff; do
  if ! command -v "$tool" >/dev/null; then
    echo "skipped: $tool is not installed (Debian package abigail-tools)"
    exit 77
  fi
done
work=$(mktemp -d "${TMPDIR:-/tmp}/abi-check-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/stored"
failures=0

# build <flavour> <header> <source>: the library, installed under $work/<flavour>.
build() {
  mkdir -p "$work/$1/include" "$work/$1/lib"
  printf '%s\n' "$2" >"$work/$1/include/probe.h"
  printf '#include "probe.h"\n%s\n' "$3" >"$work/$1/probe.cpp"
  "$cxx" -g -shared -fPIC -I"$work/$1/include" -Wl,-soname,libprobe.so.1 \
    -o "$work/$1/lib/libprobe.so.1" "$work/$1/probe.cpp"
}

# check <expected status> <expected text> <flavour> [--update]
check() {
  expected=$1 text=$2 flavour=$3
  shift 3
  status=0
  ABI_CHECK_STAGE="$work/$flavour" ABI_CHECK_MAJOR=1 ABI_CHECK_BASELINE="$work/stored" \
    bash "$script" "$@" >"$work/out" 2>&1 || status=$?
  if [ "$status" -ne "$expected" ] || ! grep -q "$text" "$work/out"; then
    echo "FAIL: abi-check $* on the $flavour library: status $status, expected $expected with '$text'; it said:"
    sed 's/^/    /' "$work/out"
    failures=$((failures + 1))
  else
    echo "ok: abi-check $* on the $flavour library: status $status, '$text'"
  fi
}

# In the namespace of the libraries' own symbols: the check compares those alone.
build original 'namespace simplethreads { bool AbiProbe(int X); }' \
  'bool simplethreads::AbiProbe(int X) { return X > 0; }'
build changed 'namespace simplethreads { int AbiProbe(int X); }' \
  'int simplethreads::AbiProbe(int X) { return X > 0; }'
build added 'namespace simplethreads { bool AbiProbe(int X); int AbiAdded(int X); }' \
  'bool simplethreads::AbiProbe(int X) { return X > 0; }
int simplethreads::AbiAdded(int X) { return X + 1; }'

stored=$work/stored/libprobe.so.1.abi
check 0 'new, its ABI stored' original --update
[ -f "$stored" ] || { echo "FAIL: --update stored no ABI for a new library"; exit 1; }
check 0 'the same ABI as stored' original

cp "$stored" "$work/original.abi"
check 1 'FAIL: incompatible' changed
check 1 'REFUSED' changed --update
cmp -s "$stored" "$work/original.abi" || {
  echo "FAIL: --update stored the changed return type"
  failures=$((failures + 1))
}

check 0 'compatible, with additions' added
check 0 'its ABI stored with the additions' added --update
check 0 'the same ABI as stored' added

[ "$failures" -eq 0 ] || exit 1
echo "PASS"
