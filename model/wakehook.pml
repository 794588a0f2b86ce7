// SPDX-License-Identifier: MIT
// The main thread's call queue, its pending wake-up and the wake hook
// (platform/src/MainThread.cpp), with a hook that may fail: no call is left
// queued while the event loop sleeps with its signal clear, and every caller
// returns, its call run or failed.
//
// Options (spin -D): CALLERS (2), FAILS (how many hook calls may fail, 1),
// MUTANT_UNQUEUE_CLEARS (a caller whose hook failed clears the pending
// wake-up and calls no hook for the calls behind it),
// MUTANT_RETRY_FAIL_LEAVES (a retry that fails too leaves the calls behind
// it queued instead of failing them), JOIN (the main thread may run one
// join, PumpUntil, between its passes), MUTANT_TAKEN_NO_RETRY (a caller
// whose call the main thread took calls no hook for the calls behind it).

#ifndef CALLERS
#define CALLERS 2
#endif
#ifndef FAILS
#define FAILS 1
#endif

bool smx = false;           // TSyncState::Mutex
bool inq[CALLERS];          // caller i's request is in TSyncState::Queue
byte queued = 0;            // Queue.size()
bool pending = false;       // TSyncState::WakePending
bool signal = false;        // the loop's signal (a bridge's event, descriptor, message)
byte failsLeft = FAILS;     // hook calls that may still fail
#ifdef JOIN
byte joins = 1;             // joins the main thread may make between passes
#endif
bool ran[CALLERS];          // the request ran (its completion)
bool failed[CALLERS];       // the request was failed by another caller (FailQueued)

inline lockS() { atomic { !smx -> smx = true } }
inline unlockS() { smx = false }

// One call of the hook: it signals the loop, or fails (sent nothing).
inline hook(ok) {
  if
  :: failsLeft > 0 -> failsLeft--; ok = false
  :: true -> signal = true; ok = true
  fi
}

proctype Caller(byte i) {
  bool call = false, ok, retry = false, mine;
  byte j;
  lockS();
  inq[i] = true; queued++;
  if
  :: !pending -> pending = true; call = true
  :: else
  fi;
  unlockS();
  if
  :: call ->
    hook(ok);
    if
    :: !ok ->
      // Unqueue: its own request off the queue, unless the main thread took
      // it; either way, a wake-up for the calls that queued behind it
      lockS();
      mine = inq[i];
      if
      :: mine -> inq[i] = false; queued--
      :: else
      fi;
#ifdef MUTANT_UNQUEUE_CLEARS
      if :: mine -> pending = false :: else fi;
#elif defined(MUTANT_TAKEN_NO_RETRY)
      if
      :: mine && queued > 0 -> pending = true; retry = true
      :: mine && queued == 0 -> pending = false
      :: else
      fi;
#else
      if
      :: queued > 0 -> pending = true; retry = true
      :: else -> pending = false
      fi;
#endif
      unlockS();
      if
      :: retry ->
        hook(ok);
        if
        :: !ok ->
#ifdef MUTANT_RETRY_FAIL_LEAVES
          lockS(); pending = false; unlockS()
#else
          // FailQueued: the queue taken whole, WakePending cleared, in one step
          lockS();
          j = 0;
          do
          :: j < CALLERS -> if :: inq[j] -> inq[j] = false; failed[j] = true :: else fi; j++
          :: else -> break
          od;
          queued = 0; pending = false;
          unlockS()
#endif
        :: else
        fi
      :: else
      fi;
      if
      :: mine -> goto gone  // this call failed: the caller returns with its error
      :: else               // the main thread took it: it runs
      fi
    :: else
    fi
  :: else
  fi;
  // Done.Wait
  (ran[i] || failed[i]);
gone:
  skip
}

// The event loop: waits for its signal, clears it, then a pass of
// CheckSynchronize(0).
active proctype Main() {
  byte count, j;
end_wait:
  do
#ifdef JOIN
  :: joins > 0 ->
    // PumpUntil on the main thread (a join): runs queued calls until its
    // condition holds, which may be at any moment; it never clears the
    // pending wake-up, and nothing follows it but the loop's wait.
    joins--;
    do
    :: lockS();
      if
      :: queued > 0 ->
        j = 0;
        do
        :: inq[j] -> break
        :: else -> j++
        od;
        inq[j] = false; queued--;
        unlockS();
        assert(!failed[j]);
        ran[j] = true
      :: else -> unlockS()
      fi
    :: break
    od
#endif
  :: atomic { signal -> signal = false };
    lockS();
    count = queued;
    if
    :: count == 0 -> pending = false; unlockS(); goto end_wait
    :: else
    fi;
    unlockS();
    do
    :: count > 0 ->
      count--;
      // RunFirstQueued: TakeFirst under the lock
      lockS();
      if
      :: queued == 0 -> pending = false; unlockS(); goto end_wait  // a nested pump ran the rest
      :: else
      fi;
      j = 0;
      do
      :: inq[j] -> break
      :: else -> j++
      od;
      inq[j] = false; queued--;
      unlockS();
      assert(!failed[j]);
      ran[j] = true
    :: else -> break
    od;
    // EndPass: calls left: the hook again, the wake-up left pending. (The
    // main thread's hook calls are taken to succeed: one that fails throws
    // out of CheckSynchronize, and the calls left wait for the next caller.)
    lockS();
    if
    :: queued == 0 -> pending = false
    :: else -> pending = true; signal = true
    fi;
    unlockS()
  od
}

init {
  byte i = 0;
  atomic {
    do
    :: i < CALLERS -> run Caller(i); i++
    :: else -> break
    od
  }
}
