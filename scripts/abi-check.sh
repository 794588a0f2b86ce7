#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Compares the ABI of the shared libraries with the one stored in abi/.
#
#   scripts/abi-check.sh            builds the shared flavour (preset shared:
#                                   RelWithDebInfo, as abidw needs the debug
#                                   information) and compares each library
#                                   with its stored ABI
#   scripts/abi-check.sh --update   stores the ABI of this build as the new
#                                   one, refusing an incompatible change that
#                                   keeps the major version
#
# The libraries compared are every lib<name>.so.<major> that the build makes
# (abi/<soname>.abi each: libsimplethreads_framework.so.2.abi, ...); a new
# library is added to the check by building it, and its ABI is stored with
# --update. Each is written with abidw, only the types of the installed
# headers kept, and compared with abidiff, leaving out what
# abi/suppressions.ini names (code of the standard library's).
#
# Fails (exit 1) when a library is incompatible with its stored ABI: a
# function or variable gone, or any change to what is there (a type's
# layout, a signature). Additions are compatible: they are reported and pass,
# and --update stores them. A stored library that is no longer built, or
# built without its stored ABI, also fails. An incompatible change is stored
# only together with a new major version (project(VERSION) in CMakeLists.txt),
# which gives each library a new SONAME and so a new stored file; the old
# major's files are then removed.
#
# Needs abigail-tools (abidw, abidiff) and the build packages.
#
# For the script's own test (tests/cmake/AbiCheckTest.sh), three variables
# point it at other libraries: ABI_CHECK_STAGE=<dir> checks what is installed
# under <dir> (lib/lib<name>.so.<major>, include/) instead of building,
# ABI_CHECK_MAJOR=<n> gives their major version, and ABI_CHECK_BASELINE=<dir>
# holds the stored ABI instead of abi/.
set -euo pipefail
cd "$(dirname "$0")/.."

update=""
case "${1:-}" in
  "") ;;
  --update) update=1 ;;
  *)
    sed -n '2,35s/^# \{0,1\}//p' "$0" >&2
    exit 2
    ;;
esac
for tool in abidw abidiff; do
  command -v "$tool" >/dev/null || { echo "abi-check: $tool missing (Debian package abigail-tools)" >&2; exit 2; }
done

stored=${ABI_CHECK_BASELINE:-abi}
if [[ -n ${ABI_CHECK_STAGE:-} ]]; then
  stage=$ABI_CHECK_STAGE
  out=$stage.abi-out
  major=${ABI_CHECK_MAJOR:?ABI_CHECK_STAGE needs ABI_CHECK_MAJOR}
  rm -rf "$out"
  mkdir -p "$out"
else
  build=build/shared
  stage=$build/abi-stage
  out=$build/abi
  cmake --preset shared >/dev/null
  cmake --build --preset shared
  rm -rf "$stage" "$out"
  mkdir -p "$out"
  cmake --install "$build" --prefix "$PWD/$stage" >/dev/null
  major=$(sed -n 's/^CMAKE_PROJECT_VERSION_MAJOR:STATIC=//p' "$build/CMakeCache.txt")
fi

mapfile -t libs < <(find "$stage" -name "lib*.so.$major" | sort)
[[ ${#libs[@]} -gt 0 ]] || { echo "abi-check: the build made no shared library" >&2; exit 1; }

failed=0
built=()
for lib in "${libs[@]}"; do
  soname=$(basename "$lib")
  built+=("$soname")
  abidw --no-corpus-path --no-comp-dir-path --no-show-locs --type-id-style hash \
    --headers-dir "$stage/include" --drop-private-types --out-file "$out/$soname.abi" "$lib"
  # The sources' paths are written relative to the checkout, wherever it is.
  sed -i "s|path='$PWD/|path='|g" "$out/$soname.abi"
  baseline=$stored/$soname.abi
  if [[ ! -f $baseline ]]; then
    if [[ -n $update ]]; then
      echo "abi-check: $soname: new, its ABI stored"
      cp "$out/$soname.abi" "$baseline"
    else
      echo "abi-check: $soname: FAIL: no stored ABI ($baseline); store it with --update"
      failed=1
    fi
    continue
  fi
  # Bit 3 (8): an incompatible change (a symbol gone); bit 2 (4): some change.
  # Without the additions, any change left is one to what was there.
  status=0
  abidiff --suppressions abi/suppressions.ini --no-added-syms "$baseline" "$out/$soname.abi" \
    >"$out/$soname.diff" || status=$?
  if ((status & 3)); then
    cat "$out/$soname.diff"
    echo "abi-check: $soname: abidiff failed (status $status)" >&2
    exit 1
  fi
  if ((status & 12)); then
    cat "$out/$soname.diff"
    if [[ -n $update ]]; then
      echo "abi-check: $soname: REFUSED: an incompatible change keeps the major version $major;" \
        "raise it in CMakeLists.txt (project VERSION) to store this ABI"
    else
      echo "abi-check: $soname: FAIL: incompatible with the stored ABI ($baseline)"
    fi
    failed=1
    continue
  fi
  status=0
  abidiff --suppressions abi/suppressions.ini "$baseline" "$out/$soname.abi" >"$out/$soname.diff" ||
    status=$?
  if ((status & 4)); then
    echo "abi-check: $soname: compatible, with additions:"
    sed 's/^/    /' "$out/$soname.diff"
    if [[ -n $update ]]; then
      cp "$out/$soname.abi" "$baseline"
      echo "abi-check: $soname: its ABI stored with the additions"
    fi
  else
    echo "abi-check: $soname: the same ABI as stored"
  fi
done

# Stored libraries that this build does not make: gone (incompatible), or of
# an older major version, whose files an update removes.
for baseline in "$stored"/*.abi; do
  [[ -e $baseline ]] || continue
  soname=$(basename "$baseline" .abi)
  printf '%s\n' "${built[@]}" | grep -qx "$soname" && continue
  if [[ $soname == *.so."$major" ]]; then
    echo "abi-check: $soname: FAIL: stored but no longer built; removing a library needs a new major version"
    failed=1
  elif [[ -n $update ]]; then
    echo "abi-check: $soname: of another major version than $major: removed"
    rm -f "$baseline"
  else
    echo "abi-check: $soname: FAIL: stored for another major version than $major; store this one with --update"
    failed=1
  fi
done

if ((failed)); then
  exit 1
fi
echo "abi-check: PASS (${#built[@]} libraries)"
