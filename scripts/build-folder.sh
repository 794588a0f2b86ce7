# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# Sourced by scripts/run.sh and scripts/test.sh, from the source tree's top:
#
#   build_folder_writable PRESET
#
# Returns 0 when CMake can write the preset's build folder (build/PRESET):
# the folder, or the nearest one above it that exists, takes a new file, and
# a cache already there may be rewritten. Otherwise says so in one line on
# standard error and returns 1, before CMake would fail on its first file
# with a cascade of errors. The file is made and removed, rather than the
# mode read, so that a read-only mount says no to root too.
build_folder_writable() {
  local folder="build/$1" at probe
  at=$folder
  while [[ ! -e $at ]]; do at=$(dirname "$at"); done
  if [[ -d $at ]] && probe=$(mktemp -p "$at" .writable.XXXXXX 2>/dev/null) &&
    { [[ ! -e $folder/CMakeCache.txt ]] || [[ -w $folder/CMakeCache.txt ]]; }; then
    rm -f "$probe"
    return 0
  fi
  [[ -z ${probe:-} ]] || rm -f "$probe"
  echo "${0##*/}: the build folder $PWD/$folder is not writable ($PWD/$at cannot be written); make it writable, or work in a writable copy of the tree" >&2
  return 1
}
