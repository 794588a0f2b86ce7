#!/bin/sh
# SPDX-License-Identifier: MIT
# The Wine launcher's second start, with a stand-in for Wine's loader that
# plays one outcome per start from a plan, so that no Wine is needed:
#
#   lost      ends at once with status 1, writing nothing, before the
#             program's main (Wine lost the start);
#   fail      reaches main (marks), writes "ran", ends with status 1;
#   pass      reaches main, writes "ran", ends with status 0;
#   lost0     ends with status 0 before main, writing nothing.
#
# Only a start that never reached main is made again, at most three starts in
# all, each retry said on standard error and in the retry log; a program that reached main keeps
# its outcome; without --marks-start nothing is started twice.
#
#   WineRunTest.sh <path to wine-run.sh>
set -eu
launcher=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/wine-run-test.XXXXXX")
trap 'rm -rf "$work"' EXIT

# A prefix that is ready, with the drive Z: every new prefix has.
prefix="$work/prefix"
mkdir -p "$prefix/dosdevices"
ln -s / "$prefix/dosdevices/z:"
touch "$prefix/.simple-ready-2"

cat >"$work/loader" <<'LOADER'
#!/bin/sh
here=$(dirname "$0")
outcome=$(head -n 1 "$here/plan")
sed -i 1d "$here/plan"
echo start >>"$here/starts"
mark() {
  [ -n "${SIMPLE_START_MARK:-}" ] || return 0
  : >"$(printf '%s' "${SIMPLE_START_MARK#Z:}" | tr '\\' /)"
}
case "$outcome" in
  lost) exit 1 ;;
  lost0) exit 0 ;;
  fail) mark; echo ran; exit 1 ;;
  pass) mark; echo ran; exit 0 ;;
esac
echo "no outcome planned" >&2
exit 99
LOADER
chmod +x "$work/loader"

failures=0
# check <options> <plan> <status> <starts> <pattern on standard error, or
# - for none at all>
check() {
  # shellcheck disable=SC2086  # one outcome a line
  printf '%s\n' $2 >"$work/plan"
  rm -f "$work/starts" "$work/retries"
  touch "$work/retries"
  status=0
  # shellcheck disable=SC2086  # the options are words
  SIMPLE_WINE="$work/loader" SIMPLE_WINE_RETRY_LOG="$work/retries" \
    sh "$launcher" --prefix="$prefix" $1 program.exe >"$work/out" 2>"$work/err" || status=$?
  starts=$(wc -l <"$work/starts")
  retries=$(wc -l <"$work/retries")
  if [ "$5" = - ]; then
    errors_as_expected=$([ ! -s "$work/err" ] && echo yes || echo no)
  else
    errors_as_expected=$(grep -q -e "$5" "$work/err" && echo yes || echo no)
  fi
  if [ "$status" -ne "$3" ] || [ "$starts" -ne "$4" ] || [ "$errors_as_expected" = no ] ||
    [ "$retries" -ne $(($4 - 1)) ]; then
    echo "FAIL: plan '$2' with options '$1': status $status (expected $3)," \
      "$starts starts (expected $4), $retries lines in the retry log (expected $(($4 - 1)))," \
      "standard error expected to hold '$5' (- for nothing):" >&2
    sed 's/^/  | /' "$work/err" >&2
    failures=$((failures + 1))
  fi
}

check --marks-start "pass" 0 1 -
check --marks-start "lost pass" 0 2 'retried (start 2 of 3)'
check --marks-start "lost lost pass" 0 3 'retried (start 3 of 3)'
check --marks-start "fail" 1 1 -
check --marks-start "lost fail" 1 2 'retried (start 2 of 3)'
check --marks-start "lost lost lost" 1 3 'never reached its main in 3 starts'
check --marks-start "lost0 lost0 lost0" 1 3 'never reached its main in 3 starts (status 0)'
check "" "lost" 1 1 'ended with status 1 and wrote nothing'
check "" "pass" 0 1 -

# A program that reached main and failed is run once, whatever it wrote.
check --marks-start "fail pass" 1 1 -
[ "$(cat "$work/out")" = ran ] || {
  echo "FAIL: the program's own output was not passed on: '$(cat "$work/out")'" >&2
  failures=$((failures + 1))
}

[ "$failures" -eq 0 ]
