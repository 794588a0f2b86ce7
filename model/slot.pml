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
 */

#ifndef POSTERS
#define POSTERS 2
#endif
#ifndef POSTS
#define POSTS 2 /* per poster */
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

/* TSimpleThread::Wake: poll with time-out 0, then set if not signalled. The
 * poll and the set are two steps: another thread may act between them. */
inline wake() {
  if
  :: ev -> skip
  :: else -> ev = true
  fi
}

/* TSimpleThread::PostJob: store under FSlotLock, then Wake. */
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
     job = slot;                  /* Job = FJob, under FSlotLock */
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
