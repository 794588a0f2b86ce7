#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# scripts/run.sh and scripts/test.sh on a tree whose build folder cannot be
# written: each says so in one line naming the folder and ends with status 1
# before anything else runs (the package step stands in for the rest); on a
# writable tree the check lets them through and leaves nothing behind.
#
#   BuildFolderTest.sh <source tree>
#
# The scripts are copied into a tree of the test's own. An unwritable folder
# is one the test's user cannot write: as root, the scripts run as nobody
# (setpriv) against folders owned by root. Status 77 (skipped) as root
# without setpriv.
set -euo pipefail
SOURCE=$(realpath "$1")
WORK=$(mktemp -d)
chmod 755 "$WORK"
trap 'chmod -R u+w "$WORK"; rm -rf "$WORK"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

as_user=()
if ((EUID == 0)); then
  command -v setpriv >/dev/null || { echo "root without setpriv: not tried"; exit 77; }
  as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
fi

# tree NAME: a tree with the two scripts, the check, and a package step that
# records that it ran and stops the script there.
tree() {
  local top=$WORK/$1
  mkdir -p "$top/scripts"
  cp "$SOURCE"/scripts/{run.sh,test.sh,build-folder.sh} "$top/scripts/"
  # shellcheck disable=SC2016 # expanded by the stand-in, not here
  printf '#!/bin/sh\necho ran >"$(dirname "$0")/../deps.ran"\nexit 3\n' >"$top/scripts/deps.sh"
  chmod +x "$top/scripts/deps.sh"
  chmod -R a+rX "$top"
  chmod a+rwx "$top"
  echo "$top"
}
# unwritable FOLDER: FOLDER cannot be written by the scripts' user.
unwritable() { chmod 555 "$1"; }

# run_script TOP SCRIPT: runs it as the scripts' user; sets STATUS, ERR.
run_script() {
  STATUS=0
  (cd "$1" && "${as_user[@]}" bash "scripts/$2") >"$WORK/out" 2>"$WORK/err" || STATUS=$?
  ERR=$(cat "$WORK/err")
}

for script in run.sh test.sh; do
  preset=run
  [[ $script == test.sh ]] && preset=dev
  for case in "build" "build/$preset"; do
    top=$(tree "$script-${case//\//-}")
    mkdir -p "$top/$case"
    chmod -R a+rwx "$top/build"
    unwritable "$top/$case"
    run_script "$top" "$script"
    where="$script, $case not writable"
    ((STATUS == 1)) || fail "$where: status $STATUS, expected 1: $ERR"
    [[ $(wc -l <"$WORK/err") -eq 1 ]] || fail "$where: expected one line, got: $ERR"
    [[ $ERR == *"$top/build/$preset is not writable"* ]] || fail "$where: the line does not name the folder: $ERR"
    [[ ! -e $top/deps.ran ]] || fail "$where: the script went on past the check"
    echo "$where: status 1, '$ERR'"
  done
  # Writable: the check lets the script go on, and leaves no file behind.
  top=$(tree "$script-writable")
  mkdir -p "$top/build"
  chmod a+rwx "$top/build"
  run_script "$top" "$script"
  if ((STATUS != 3)) || [[ ! -e $top/deps.ran ]]; then
    fail "$script, writable: did not go on (status $STATUS): $ERR"
  fi
  [[ -z $(ls -A "$top/build") ]] || fail "$script, writable: left behind: $(ls -A "$top/build")"
  echo "$script, writable: goes on"
done
echo PASS
