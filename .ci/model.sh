#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Exhaustive spin checks of the wake protocol model in model/.
#
# For each check: spin -a, gcc, then pan's full search. A check marked "pass"
# must end with no error and a complete search; a check marked with an error
# kind is a mutant (or a documented window) that the search must catch with
# exactly that kind of error, which shows the check has teeth. Any other
# outcome fails the script. Checks run in parallel, one per processor (four
# at most), each within 4 GB.
#
# Usage: .ci/model.sh [work-dir]    (default: a fresh temporary directory)
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"

root=$(cd "$(dirname "$0")/.." && pwd)

# One check: <work> <name> <model> <safety|liveness> <pass|assert|endstate> [spin -D options...]
# Prints one line starting with "ok" or "FAIL".
if [ "${1:-}" = --one ]; then
  shift
  work=$1 name=$2 model=$3 mode=$4 expect=$5
  shift 5
  dir="$work/$name"
  rm -rf "$dir" && mkdir -p "$dir" && cd "$dir"
  if [ "$mode" = safety ]; then cflags="-O2 -DNOCLAIM -DCOLLAPSE -DMEMLIM=4096" runflags=""; else cflags="-O2 -DNFAIR=3 -DCOLLAPSE -DMEMLIM=4096" runflags="-a -f"; fi
  # shellcheck disable=SC2086 # the flags are meant to split
  if ! spin "$@" -a "$root/model/$model" >spin.log 2>&1 || ! gcc $cflags -o pan pan.c 2>gcc.log; then
    echo "FAIL $name: spin or gcc failed (see $dir)"
    exit 0
  fi
  # shellcheck disable=SC2086
  ./pan $runflags -m2000000 >pan.log 2>&1 || true
  errors=$(sed -n 's/.*errors: \([0-9]*\).*/\1/p' pan.log | tail -n 1)
  states=$(sed -n 's/^ *\([0-9.e+]*\) states, stored.*/\1/p' pan.log | tail -n 1)
  first=$(grep -m1 '^pan:1' pan.log | sed 's/^pan:1: //' || true)
  if [ -z "$errors" ]; then
    echo "FAIL $name: pan gave no verdict (see $dir/pan.log)"
  elif grep -qE 'depth too small|out of memory|search incomplete|max search depth|MEMLIM' pan.log; then
    echo "FAIL $name: incomplete search (see $dir/pan.log)"
  elif [ "$expect" = pass ]; then
    if [ "$errors" -eq 0 ]; then
      echo "ok   $name: $states states, no error"
    else
      echo "FAIL $name: $first (trail in $dir)"
    fi
  else
    case $expect in
      assert) pattern='assertion violated' ;;
      endstate) pattern='invalid end state' ;;
      *) pattern="unknown expectation $expect" ;;
    esac
    case $first in
      "$pattern"*) echo "ok   $name: caught as expected ($first)" ;;
      *) echo "FAIL $name: expected \"$pattern\", got $errors errors (see $dir/pan.log)" ;;
    esac
  fi
  exit 0
fi

work=${1:-$(mktemp -d)}
mkdir -p "$work"
jobs=$(nproc 2>/dev/null || echo 2)
# The largest checks need up to 4 GB each: at most four at once.
[ "$jobs" -gt 4 ] && jobs=4

# name model mode expect [spin -D options]
#
# The longest searches come first (on one processor, from about 200 s for the
# first down to 20 s for the eighth), so that the short ones fill in beside them
# and none of the long ones starts last, with the other processors idle.
checks='
dispatch-mark-stop-live  dispatcher.pml liveness pass     -DSTOP -DMARK=1 -DITEMS=1
dispatch-mark-stop       dispatcher.pml safety   pass     -DSTOP -DMARK=1 -DNO_SLOT -DITEMS=1
dispatch-mark-2          dispatcher.pml safety   pass     -DMARK=2 -DPOSTERS=3 -DITEMS=1 -DNO_SLOT
dispatch-mark-live       dispatcher.pml liveness pass     -DMARK=1 -DNO_SLOT
dispatch-stop-joins-live dispatcher.pml liveness pass     -DSTOP -DNO_SLOT
dispatch-stop            dispatcher.pml safety   pass     -DSTOP
dispatch-delivers-live   dispatcher.pml liveness pass
dispatch-more-posters    dispatcher.pml safety   pass     -DPOSTERS=3 -DITEMS=1
slot-no-lost-post        slot.pml safety   pass
slot-runs-newest         slot.pml liveness pass
slot-stop-joins          slot.pml safety   pass     -DSTOP
slot-stop-joins-live     slot.pml liveness pass     -DSTOP
slot-more-posters        slot.pml safety   pass     -DPOSTERS=3 -DPOSTS=2
slot-window-late-post    slot.pml safety   assert   -DSTOP -DWINDOW_LATE_POST
mutant-reset-after-read  slot.pml safety   assert   -DMUTANT_RESET_AFTER_READ
mutant-stop-no-wake      slot.pml safety   endstate -DSTOP -DMUTANT_STOP_NO_WAKE
slot-cancel              slot.pml safety   pass     -DCANCEL
slot-cancel-live         slot.pml liveness pass     -DCANCEL
slot-cancel-stop         slot.pml safety   pass     -DCANCEL -DSTOP
mutant-cancel-flag       slot.pml safety   assert   -DCANCEL -DMUTANT_CANCEL_FLAG
mutant-run-after-take    slot.pml safety   assert   -DCANCEL -DMUTANT_RUN_AFTER_TAKE
mutant-cancel-unlocked   slot.pml safety   assert   -DCANCEL -DMUTANT_CANCEL_UNLOCKED
hook-no-lost-wakeup      wakehook.pml safety pass
hook-two-failures        wakehook.pml safety pass     -DFAILS=2
hook-more-callers        wakehook.pml safety pass     -DCALLERS=3 -DFAILS=2
hook-join                wakehook.pml safety pass     -DJOIN -DFAILS=2
hook-join-more-callers   wakehook.pml safety pass     -DJOIN -DCALLERS=3 -DFAILS=2
mutant-unqueue-clears    wakehook.pml safety endstate -DMUTANT_UNQUEUE_CLEARS
mutant-retry-fail-leaves wakehook.pml safety endstate -DFAILS=2 -DMUTANT_RETRY_FAIL_LEAVES
mutant-taken-no-retry    wakehook.pml safety endstate -DJOIN -DMUTANT_TAKEN_NO_RETRY
dispatch-none-left       dispatcher.pml safety   pass
mutant-kick-before-lock  dispatcher.pml safety   assert   -DMUTANT_KICK_BEFORE_LOCK
mutant-no-self-kick      dispatcher.pml safety   assert   -DMUTANT_NO_SELF_KICK
mutant-slot-close-by-store dispatcher.pml safety endstate -DMUTANT_SLOT_CLOSE_BY_STORE
mutant-slot-run-claimed  dispatcher.pml safety   assert   -DMUTANT_SLOT_RUN_CLAIMED
mutant-reset-after-pop   dispatcher.pml safety   assert   -DMUTANT_RESET_AFTER_POP
mutant-join-no-pump      dispatcher.pml safety   endstate -DSTOP -DMUTANT_JOIN_NO_PUMP
mutant-notify-no-lock    dispatcher.pml safety   endstate -DSTOP -DMUTANT_NOTIFY_NO_LOCK
mutant-empty-test-after-unlock dispatcher.pml safety assert -DMUTANT_EMPTY_TEST_AFTER_UNLOCK
dispatch-mark            dispatcher.pml safety   pass     -DMARK=1 -DNO_SLOT
dispatch-mark-slot       dispatcher.pml safety   pass     -DMARK=1 -DITEMS=1
mutant-room-no-wake      dispatcher.pml safety   endstate -DMARK=1 -DMUTANT_ROOM_NO_WAKE
mutant-room-wake-before-depth dispatcher.pml safety endstate -DMARK=1 -DMUTANT_ROOM_WAKE_BEFORE_DEPTH
mutant-close-keeps-waiters dispatcher.pml safety endstate -DSTOP -DMARK=1 -DMUTANT_CLOSE_KEEPS_WAITERS
mutant-waiter-uncounted  dispatcher.pml safety   assert   -DSTOP -DMARK=1 -DNO_SLOT -DMUTANT_WAITER_UNCOUNTED
mutant-kick-uncounted    dispatcher.pml safety   assert   -DSTOP -DMUTANT_KICK_UNCOUNTED
mutant-no-entry-wait     dispatcher.pml safety   assert   -DSTOP -DMUTANT_NO_ENTRY_WAIT
dispatch-setmark         dispatcher.pml safety   pass     -DMARK=3 -DSETMARK=1 -DPOSTERS=1 -DITEMS=4 -DNO_SLOT
dispatch-setmark-none    dispatcher.pml safety   pass     -DMARK=2 -DSETMARK=0 -DPOSTERS=1 -DITEMS=4 -DNO_SLOT
dispatch-setmark-raise   dispatcher.pml safety   pass     -DMARK=1 -DSETMARK=3 -DPOSTERS=1 -DITEMS=4 -DNO_SLOT
dispatch-setmark-stop    dispatcher.pml safety   pass     -DSTOP -DMARK=3 -DSETMARK=1 -DPOSTERS=1 -DITEMS=3 -DNO_SLOT
mutant-mark-relaxed      dispatcher.pml safety   endstate -DMARK=3 -DSETMARK=1 -DPOSTERS=1 -DITEMS=4 -DNO_SLOT -DMUTANT_MARK_RELAXED
'

echo "$checks" | grep -v '^$' | xargs -P "$jobs" -L 1 "$0" --one "$work" >"$work/results.txt"
check_results "$work/results.txt" "$(echo "$checks" | grep -c .)"
