#!/bin/sh
# Exhaustive spin checks of the wake protocol model in model/.
#
# For each check: spin -a, gcc, then pan's full search. A check marked "pass"
# must end with no error and a complete search; a check marked with an error
# kind is a mutant (or a documented window) that the search must catch with
# exactly that kind of error, which shows the check has teeth. Any other
# outcome fails the script.
#
# Usage: .ci/model.sh [work-dir]    (default: a fresh temporary directory)
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
work=${1:-$(mktemp -d)}
mkdir -p "$work"
failures=0

# check <name> <model> <safety|liveness> <expect: pass|assert|endstate> [spin -D options...]
check() {
  name=$1 model=$2 mode=$3 expect=$4
  shift 4
  dir="$work/$name"
  rm -rf "$dir" && mkdir -p "$dir"
  (
    cd "$dir"
    spin "$@" -a "$root/model/$model" >spin.log 2>&1
    if [ "$mode" = safety ]; then
      gcc -O1 -DNOCLAIM -o pan pan.c 2>gcc.log
      ./pan -m2000000 >pan.log 2>&1 || true
    else
      gcc -O1 -DNFAIR=3 -o pan pan.c 2>gcc.log
      ./pan -a -f -m2000000 >pan.log 2>&1 || true
    fi
  ) || { echo "FAIL $name: spin or gcc failed (see $dir)"; failures=$((failures + 1)); return; }
  log="$dir/pan.log"
  errors=$(sed -n 's/.*errors: \([0-9]*\).*/\1/p' "$log" | tail -n 1)
  states=$(sed -n 's/^ *\([0-9.e+]*\) states, stored.*/\1/p' "$log" | tail -n 1)
  if [ -z "$errors" ]; then
    echo "FAIL $name: pan gave no verdict (see $log)"
    failures=$((failures + 1))
    return
  fi
  if grep -qE 'depth too small|out of memory|search incomplete|max search depth' "$log"; then
    echo "FAIL $name: incomplete search (see $log)"
    failures=$((failures + 1))
    return
  fi
  case $expect in
    pass)
      if [ "$errors" -eq 0 ]; then
        echo "ok   $name: $states states, no error"
      else
        echo "FAIL $name: $(grep -m1 '^pan:1' "$log" || echo "$errors errors") (trail in $dir)"
        failures=$((failures + 1))
      fi
      ;;
    assert | endstate | cycle)
      case $expect in
        assert) pattern='assertion violated' ;;
        endstate) pattern='invalid end state' ;;
        cycle) pattern='acceptance cycle' ;;
      esac
      if [ "$errors" -ge 1 ] && grep -q "^pan:1: $pattern" "$log"; then
        echo "ok   $name: caught as expected ($(grep -m1 '^pan:1' "$log" | sed 's/^pan:1: //'))"
      else
        echo "FAIL $name: expected \"$pattern\", got $errors errors (see $log)"
        failures=$((failures + 1))
      fi
      ;;
  esac
}

# The job slot and the wake event.
check slot-no-lost-post        slot.pml safety   pass
check slot-runs-newest         slot.pml liveness pass
check slot-stop-joins          slot.pml safety   pass     -DSTOP
check slot-stop-joins-live     slot.pml liveness pass     -DSTOP
check slot-more-posters        slot.pml safety   pass     -DPOSTERS=3 -DPOSTS=2
# The window the stop leaves: a post after the terminate request may still run once.
check slot-window-late-post    slot.pml safety   assert   -DSTOP -DWINDOW_LATE_POST
check mutant-reset-after-read  slot.pml safety   assert   -DMUTANT_RESET_AFTER_READ
check mutant-stop-no-wake      slot.pml safety   endstate -DSTOP -DMUTANT_STOP_NO_WAKE

# The dispatcher, the main thread and the stop.
check dispatch-none-left       dispatcher.pml safety   pass
check dispatch-delivers-live   dispatcher.pml liveness pass
check dispatch-more-posters    dispatcher.pml safety   pass     -DPOSTERS=3 -DITEMS=2
check dispatch-stop            dispatcher.pml safety   pass     -DSTOP
check dispatch-stop-joins-live dispatcher.pml liveness pass     -DSTOP
check mutant-kick-before-lock  dispatcher.pml safety   assert   -DMUTANT_KICK_BEFORE_LOCK
check mutant-no-self-kick      dispatcher.pml safety   assert   -DMUTANT_NO_SELF_KICK
check mutant-reset-after-pop   dispatcher.pml safety   assert   -DMUTANT_RESET_AFTER_POP
check mutant-join-no-pump      dispatcher.pml safety   endstate -DSTOP -DMUTANT_JOIN_NO_PUMP
check mutant-notify-no-lock    dispatcher.pml safety   endstate -DSTOP -DMUTANT_NOTIFY_NO_LOCK

if [ "$failures" -ne 0 ]; then
  echo "model: $failures check(s) failed"
  exit 1
fi
echo "model: all checks passed"
