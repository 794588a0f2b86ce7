#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Memory-model checks of the lock-free units with the Relacy checker
# (relacy-dev, header-only): model/relacy/ (see model/README.md).
#
# For each check: compile one model (a C++ program that runs the checker)
# and run its search. A check marked "pass" must end with the checker finding
# nothing in a complete search; a check marked with a kind of fault (race,
# deadlock, livelock, assert) is a mutant, one order weakened or one step
# dropped, that the checker must reject with exactly that kind, which shows
# the check has teeth. A mutant of shipped code is a sed script applied to a
# copy of the shipped header, which the model then includes in its place; a
# script that no longer changes the header fails the check, so a mutant
# cannot go stale unnoticed. A mutant of a model's copy of the code is a -D
# option. Any other outcome fails the script. Checks run in parallel, one per
# processor (four at most).
#
# Usage: .ci/relacy.sh [work-dir [pattern]]
#   work-dir: default a fresh temporary directory; pattern: run only the
#   checks whose name matches this extended regular expression.
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"

root=$(cd "$(dirname "$0")/.." && pwd)

# name | model | search arguments | expect (pass, race, deadlock, livelock,
# assert, freed) | mutation (none, -DNAME, or file:sed script)
#
# The searches are exhaustive and context-bounded ("exhaustive N": every
# schedule with at most N preemptions), except where the bound that finishes
# quickly is too small and a random search adds longer schedules. The
# high-water gate's lowered mark is found only by the exhaustive search (a
# random one of 100,000 schedules misses it).
checks='
handover                   | handover   | exhaustive 1         | pass     | none
handover-random            | handover   | random 300000        | pass     | none
handover-fill-relaxed      | handover   | exhaustive 1         | race     | platform/src/BasicHandOverSlot.h:s/FWord.store(Make(MyTicket, TPhase::Filled), std::memory_order_release)/FWord.store(Make(MyTicket, TPhase::Filled), std::memory_order_relaxed)/
handover-close-relaxed     | handover   | exhaustive 1         | race     | platform/src/BasicHandOverSlot.h:/bool Close()/,/^  }/s/memory_order_acquire/memory_order_relaxed/g;/void WaitForFill()/,/^  }/s/memory_order_acquire/memory_order_relaxed/
handover-claim-relaxed     | handover   | exhaustive 1         | race     | platform/src/BasicHandOverSlot.h:/Make(MyTicket, TPhase::Claimed)/,/return false/s/std::memory_order_acquire, std::memory_order_relaxed/std::memory_order_relaxed, std::memory_order_relaxed/
handover-complete-relaxed  | handover   | exhaustive 1         | race     | platform/src/BasicHandOverSlot.h:/void Complete(bool Reopen)/,/^  }/s/std::memory_order_release/std::memory_order_relaxed/
handover-done-relaxed      | handover   | exhaustive 1         | race     | platform/src/BasicHandOverSlot.h:s/return Ticket(FWord.load(std::memory_order_acquire)) != MyTicket/return Ticket(FWord.load(std::memory_order_relaxed)) != MyTicket/
handover-notify-unlocked   | handover   | exhaustive 1         | deadlock | platform/src/BasicHandOverSlot.h:/std::lock_guard<typename TSync::TMutex> Guard(FSleepMutex);/d
handover-close-by-store    | handover   | exhaustive 1         | livelock | platform/src/BasicHandOverSlot.h:s/FWord.compare_exchange_strong(W, Make(FNext, TPhase::Closed), std::memory_order_acquire)/(FWord.store(Make(FNext, TPhase::Closed), std::memory_order_relaxed), true)/
completion-polls           | completion | polls exhaustive 3   | pass     | none
completion-sleeps          | completion | sleeps exhaustive 4  | pass     | none
completion-release-relaxed | completion | polls exhaustive 2   | race     | platform/src/Completion.h:s/FState.exchange(Done, std::memory_order_release)/FState.exchange(Done, std::memory_order_relaxed)/
completion-isdone-relaxed  | completion | polls exhaustive 2   | race     | platform/src/Completion.h:/bool IsDone()/,/^  }/s/memory_order_acquire/memory_order_relaxed/
completion-mark-relaxed    | completion | sleeps exhaustive 2  | race     | platform/src/Completion.h:s/std::memory_order_acquire) \&\&/std::memory_order_relaxed) \&\&/
completion-sleep-relaxed   | completion | sleeps exhaustive 2  | race     | platform/src/Completion.h:s/while (FState.load(std::memory_order_acquire) != Done)/while (FState.load(std::memory_order_relaxed) != Done)/
completion-no-wake         | completion | sleeps exhaustive 2  | deadlock | platform/src/Completion.h:s/ == Sleeping) TSync::WakeOne(&FState);/ == Sleeping) {}/
completion-wake-rereads    | completion | polls exhaustive 2   | freed    | platform/src/Completion.h:s/if (FState.exchange(Done, std::memory_order_release) == Sleeping)/FState.exchange(Done, std::memory_order_release); if (FState.load(std::memory_order_relaxed) != Pending)/
lock                       | lock       | exhaustive 4         | pass     | none
lock-enter-relaxed         | lock       | exhaustive 2         | race     | -DMUTANT_ENTER_RELAXED
lock-leave-relaxed         | lock       | exhaustive 2         | race     | -DMUTANT_LEAVE_RELAXED
lock-sleep-relaxed         | lock       | exhaustive 2         | race     | -DMUTANT_SLEEP_RELAXED
lock-leave-no-wake         | lock       | exhaustive 2         | deadlock | -DMUTANT_LEAVE_NO_WAKE
lock-sleeper-takes-held    | lock       | exhaustive 2         | livelock | -DMUTANT_SLEEPER_TAKES_HELD
jobslot                    | jobslot    | exhaustive 3         | pass     | none
jobslot-reset-after-read   | jobslot    | exhaustive 2         | deadlock | -DMUTANT_RESET_AFTER_READ
jobslot-slot-unlocked      | jobslot    | exhaustive 2         | deadlock | -DMUTANT_SLOT_UNLOCKED
jobslot-set-no-wake        | jobslot    | exhaustive 2         | deadlock | -DMUTANT_SET_NO_WAKE
gate-lowered               | gate       | lowered exhaustive 3 | pass     | none
gate-fixed                 | gate       | fixed exhaustive 4   | pass     | none
gate-mark-relaxed          | gate       | lowered exhaustive 2 | deadlock | -DMUTANT_MARK_RELAXED
gate-waiting-relaxed       | gate       | fixed exhaustive 2   | deadlock | -DMUTANT_WAITING_RELAXED
gate-count-released        | gate       | fixed exhaustive 2   | deadlock | framework/include/simplethreads/framework/detail/uDeliveryCount.h:/CountDispatched/,/^  }/s/Dispatched.store(Count, std::memory_order_seq_cst)/Dispatched.store(Count, std::memory_order_release)/
delivery                   | delivery   | exhaustive 4         | pass     | none
delivery-depth-relaxed     | delivery   | exhaustive 2         | assert   | framework/include/simplethreads/framework/detail/uDeliveryCount.h:/DepthOf/,/^  }/s/memory_order_seq_cst/memory_order_relaxed/
delivery-count-relaxed     | delivery   | exhaustive 2         | assert   | framework/include/simplethreads/framework/detail/uDeliveryCount.h:/CountDispatched/,/^  }/s/Dispatched.store(Count, std::memory_order_seq_cst)/Dispatched.store(Count, std::memory_order_relaxed)/
delivery-no-reread         | delivery   | exhaustive 2         | assert   | framework/include/simplethreads/framework/detail/uDeliveryCount.h:s/if (Again == Taken) return Ever - Taken;/return Ever - Taken;/
'

trim() { sed 's/^ *//; s/ *$//' <<<"$1"; }

# One check: --one <work> <line of $checks>. Prints one line starting with
# "ok" or "FAIL".
if [ "${1:-}" = --one ]; then
  work=$2
  IFS='|' read -r name model search expect mutation <<<"$3"
  name=$(trim "$name") model=$(trim "$model") search=$(trim "$search")
  expect=$(trim "$expect") mutation=$(trim "$mutation")
  dir="$work/$name"
  rm -rf "$dir" && mkdir -p "$dir/mutant"
  defines=()
  case $mutation in
    none) ;;
    -D*) defines=("$mutation") ;;
    *)
      file=${mutation%%:*} script=${mutation#*:}
      # The copy goes where the model's include finds it before the shipped one.
      relative=${file#platform/src/}
      relative=${relative#framework/include/}
      mkdir -p "$dir/mutant/$(dirname "$relative")"
      if ! sed "$script" "$root/$file" >"$dir/mutant/$relative"; then
        echo "FAIL $name: the mutation's sed script failed"
        exit 0
      fi
      if cmp -s "$root/$file" "$dir/mutant/$relative"; then
        echo "FAIL $name: the mutation no longer changes $file"
        exit 0
      fi
      ;;
  esac
  # A mutant's search ends at its first fault: compiling it with less
  # optimisation saves more time than its run loses.
  optimise=-O1
  [ "$expect" = pass ] && optimise=-O2
  # -fno-sized-deallocation: the checker replaces only the unsized operator
  # delete. -fno-lifetime-dse: the checker marks an atomic destroyed by a
  # store in its destructor, which the compiler would otherwise drop as dead,
  # and with it every report of a use of freed memory.
  if ! g++ -std=c++20 "$optimise" -fno-sized-deallocation -fno-lifetime-dse \
    -Wall -Wextra -Wno-unused-parameter \
    "${defines[@]}" -I"$dir/mutant" -I"$root/model/relacy" -I"$work/include" \
    -I"$root/platform/src" -I"$root/platform/src/linux" -I"$root/platform/include" \
    -I"$root/framework/include" -o "$dir/check" "$root/model/relacy/$model.cpp" \
    >"$dir/gcc.log" 2>&1; then
    echo "FAIL $name: the model did not compile (see $dir/gcc.log)"
    exit 0
  fi
  if [ -s "$dir/gcc.log" ]; then
    echo "FAIL $name: the model compiled with warnings (see $dir/gcc.log)"
    exit 0
  fi
  status=0
  # shellcheck disable=SC2086 # the search arguments are meant to split
  timeout 900 "$dir/check" $search >"$dir/check.log" 2>&1 || status=$?
  case $expect in
    pass) kind= ;;
    race) kind='DATA RACE' ;;
    deadlock) kind='DEADLOCK' ;;
    livelock) kind='LIVELOCK' ;;
    assert) kind='USER ASSERT FAILED' ;;
    freed) kind='ACCESS TO FREED MEMORY' ;;
    *)
      echo "FAIL $name: unknown expectation $expect"
      exit 0
      ;;
  esac
  # The checker's verdict on a fault is the first line in capitals followed
  # by its explanation in brackets; the history then names the step, with its
  # file and line, where it was found.
  verdict=$(grep -m1 -E '^[A-Z][A-Z /-]+ \(' "$dir/check.log" | sed 's/ (.*//' || true)
  if [ "$status" -eq 124 ]; then
    echo "FAIL $name: the search did not end within 900 s"
  elif [ "$expect" = pass ]; then
    schedules=$(sed -n 's/^iterations: //p' "$dir/check.log")
    if [ "$status" -eq 0 ] && [ -n "$schedules" ]; then
      echo "ok   $name: $schedules schedules ($search), no fault"
    else
      echo "FAIL $name: $verdict (history in $dir/check.log)"
    fi
  elif [ "$status" -eq 1 ] && [ "$verdict" = "$kind" ]; then
    where=$(grep -m1 -E "^\[[0-9]+\] [0-9]+: $kind" "$dir/check.log" | sed 's/.*[,] //; s|.*/||')
    echo "ok   $name: caught as expected ($kind, at $where)"
  else
    echo "FAIL $name: expected \"$kind\", got \"${verdict:-no fault}\" (see $dir/check.log)"
  fi
  exit 0
fi

work=${1:-$(mktemp -d)}
pattern=${2:-.*}
checks=$(echo "$checks" | grep -v '^$' | grep -E "^($pattern)[ |]" || true)
[ -n "$checks" ] || fail "no check matches $pattern"
mkdir -p "$work/include/simplethreads/platform"
# The models compile the installed headers without a build: the export macro
# that a build would generate is empty here (nothing is linked).
printf '#pragma once\n#define SIMPLETHREADS_PLATFORM_API\n' \
  >"$work/include/simplethreads/platform/Export.h"
[ -r /usr/include/relacy/relacy.hpp ] || fail "relacy-dev is not installed"
jobs=$(nproc 2>/dev/null || echo 2)
[ "$jobs" -gt 4 ] && jobs=4

echo "$checks" | tr '\n' '\0' |
  xargs -0 -P "$jobs" -I {} "$0" --one "$work" {} >"$work/results.txt"
check_results "$work/results.txt" "$(echo "$checks" | grep -c .)"
