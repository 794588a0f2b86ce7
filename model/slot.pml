/* SPDX-License-Identifier: MIT */
/*
 * One worker thread's job slot and manual-reset wake event.
 *
 * Posters store a job in the single slot and wake the worker; the worker
 * waits, resets the event, tests the terminate flag, reads the slot and runs
 * what it read. The map from every variable and step to the C++ code is in
 * README.md next to this file.
 *
 * Checks (see .ci/model.sh):
 *   default   no post is lost: whenever the worker is blocked in its wait with
 *             the event clear and every poster is done, the job it ran last is
 *             the newest one posted (assertion in Quiescent).
 *   -DSTOP    a StopThread races the posts: the join always returns (no
 *             invalid end state; "joins" under weak fairness).
 *   -DSTOP -DWINDOW_LATE_POST
 *             documents a window, expected to fail: a job whose post comes
 *             after the terminate request can still run once, when the worker
 *             had already passed its terminate test.
 *   -DMUTANT_RESET_AFTER_READ
 *             the reset moved after the read of the slot: spin must find the
 *             lost post.
 *   -DSTOP -DMUTANT_STOP_NO_WAKE
 *             StopThread without its wake: spin must find the join that never
 *             returns (an invalid end state).
 *   -DCANCEL  cancellers race the posts and the worker's runs. Besides the
 *             checks above (no post is lost; with -DSTOP, the join returns),
 *             whenever a job looks at its control (at its start and at its
 *             end): it is cancelled only if a cancel call overlapped its run
 *             (from its take to that look), and at its end it is cancelled if
 *             a cancel call began and returned while it ran.
 *   -DCANCEL -DMUTANT_CANCEL_FLAG
 *             a cancel sets one flag that the worker clears after each job:
 *             spin must find a cancel made while idle reaching the next job.
 *   -DCANCEL -DMUTANT_RUN_AFTER_TAKE
 *             the run number raised in a step of its own after the take:
 *             spin must find a cancel in between that misses the job taken.
 *   -DCANCEL -DMUTANT_CANCEL_UNLOCKED
 *             a cancel reads the run number and stores it in two steps: spin
 *             must find an earlier cancel's store undoing a later one.
 */

#ifndef POSTERS
#define POSTERS 2
#endif
#ifndef POSTS
#define POSTS 2 /* per poster */
#endif
#ifndef CANCELLERS
#define CANCELLERS 2
#endif
#ifndef CANCELS
#define CANCELS 1 /* per canceller */
#endif

bool ev = false;          /* FEvent: signalled */
byte slot = 0;            /* FJob: version of the job stored last (0: empty) */
byte ver = 0;             /* versions handed out, one per post */
byte ran = 0;             /* version of the job the worker ran last */
bool terminated = false;  /* TThread::FTerminated */
bool aborted = false;     /* FAborted */
bool finished = false;    /* TThread::FFinished */
bool joined = false;      /* StopThread's join has returned */
byte postersDone = 0;
byte firstLate = 0;       /* first version stored after the terminate request */
pid worker;
#ifdef CANCEL
byte runNo = 0;           /* FRun: number of the run taken from the slot last */
byte cancelledRun = 0;    /* FCancelledRun: the run cancelled last (0: none) */
bool cancelFlag = false;  /* MUTANT_CANCEL_FLAG's one flag, in place of both */
/* Ghosts, no code. running: the run under way, from its take to its last
 * look at the control (0: none). callsOpen: cancel calls begun and not yet
 * returned. overlapped: the newest run that a cancel call overlapped.
 * mustHit: the newest run that a whole cancel call lay within. */
byte running = 0;
byte callsOpen = 0;
byte overlapped = 0;
byte mustHit = 0;

inline raise(var, value) {
  if
  :: value > var -> var = value
  :: else -> skip
  fi
}

/* What the job's control says: TJobControl::Cancelled (the abort part of it
 * is not modelled). */
#ifdef MUTANT_CANCEL_FLAG
#define SAYS_CANCELLED cancelFlag
#else
#define SAYS_CANCELLED (cancelledRun == runNo)
#endif
#endif

/* TSimpleThread::Wake: poll with time-out 0, then set if not signalled. The
 * poll and the set are two steps: another thread may act between them. */
inline wake() {
  if
  :: ev -> skip
  :: else -> ev = true
  fi
}

/* TSimpleThread::PostJob, either overload: store under FSlotLock (the job
 * in its own field, the other field cleared: one slot), then Wake. */
proctype Poster() {
  byte i = 0;
  do
  :: i < POSTS ->
     atomic {
       ver++;
       slot = ver;
       if
       :: terminated && firstLate == 0 -> firstLate = ver
       :: else -> skip
       fi
     }
     wake();
     i++
  :: else -> break
  od;
  postersDone++
}

/* TSimpleThread::RunLoop */
proctype Worker() {
  byte job;
  do
  :: true ->
end_wait:
     ev;                          /* FEvent.WaitFor(INFINITE_WAIT) */
#ifndef MUTANT_RESET_AFTER_READ
     ev = false;                  /* FEvent.ResetEvent() */
     if
     :: terminated -> goto test   /* if (Terminated()) continue; */
     :: else -> skip
     fi;
#ifndef CANCEL
     job = slot;                  /* Job = FJob, CancellableJob = FCancellableJob */
#elif defined(MUTANT_RUN_AFTER_TAKE)
     atomic {
       job = slot;
       running = runNo + 1;
       if
       :: callsOpen > 0 -> raise(overlapped, running)
       :: else -> skip
       fi
     }
     runNo++;
#else
     atomic {                     /* under FSlotLock: the job, and Run = ++FRun */
       job = slot;
       runNo++;
       running = runNo;
       if
       :: callsOpen > 0 -> raise(overlapped, running)
       :: else -> skip
       fi
     }
#endif
#else
     if
     :: terminated -> ev = false; goto test
     :: else -> skip
     fi;
     job = slot;
     ev = false;
#endif
     if
     :: job > 0 ->
        ran = job;                /* Job() */
#ifdef CANCEL
        assert(!SAYS_CANCELLED || overlapped == running);
        atomic {
          assert(!SAYS_CANCELLED || overlapped == running);
          assert(mustHit != running || SAYS_CANCELLED);
          running = 0
        }
#ifdef MUTANT_CANCEL_FLAG
        cancelFlag = false;
#endif
#endif
#ifdef WINDOW_LATE_POST
        assert(firstLate == 0 || job < firstLate);
#endif
     :: else -> skip              /* empty slot: runs nothing */
     fi;
test:
     if
     :: terminated -> break       /* while (!Terminated()) */
     :: else -> skip
     fi
  od;
  finished = true                 /* TThread::Run: FFinished.store(true) */
}

#ifdef CANCEL
/* TSimpleThread::CancelJob: under FSlotLock, FCancelledRun = FRun; one step.
 * It touches neither the slot nor the event. The ghosts note the call's
 * beginning and its return. */
proctype Canceller() {
  byte i = 0;
  byte atStart, seen;
  do
  :: i < CANCELS ->
     atomic { callsOpen++; atStart = running; raise(overlapped, running);
#if defined(MUTANT_CANCEL_FLAG)
       cancelFlag = true;
#elif defined(MUTANT_CANCEL_UNLOCKED)
       seen = runNo
     };
     atomic { cancelledRun = seen;
#else
       cancelledRun = runNo;
#endif
       raise(overlapped, running);
       if
       :: running != 0 && running == atStart -> raise(mustHit, running)
       :: else -> skip
       fi;
       callsOpen--
     };
     i++
  :: else -> break
  od
}
#endif

#ifdef STOP
/* TSimpleThread::StopThread: abort, terminate, wake, join. */
proctype Stopper() {
  aborted = true;
  terminated = true;
#ifndef MUTANT_STOP_NO_WAKE
  wake();
#endif
  finished;                       /* TThread::WaitFor */
  joined = true
}
#else
/* Fires in every state where nothing can move any more. */
proctype Quiescent() {
end_check:
  atomic {
    (postersDone == POSTERS && Worker[worker]@end_wait && !ev) ->
    assert(ran == ver)
  }
}
#endif

init {
  atomic {
    worker = run Worker();
    byte i = 0;
    do
    :: i < POSTERS -> run Poster(); i++
    :: else -> break
    od;
#ifdef CANCEL
    i = 0;
    do
    :: i < CANCELLERS -> run Canceller(); i++
    :: else -> break
    od;
#endif
#ifdef STOP
    run Stopper();
#else
    run Quiescent();
#endif
  }
}

#ifdef STOP
ltl joins { <> joined }
#else
ltl runs_newest { <> (postersDone == POSTERS && ran == ver) }
#endif
