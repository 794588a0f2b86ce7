/*
 * The dispatcher: posters append items to the locked queue and kick the
 * dispatcher thread; the dispatcher takes one item per pass, hands its
 * execute action to the main thread through the synchronous main-thread call,
 * waits for it, releases the item and kicks itself. The main thread pumps
 * those calls, and when it stops the dispatcher (abort, terminate, wake,
 * join) it keeps pumping them inside the join. The map from every variable
 * and step to the C++ code is in README.md next to this file.
 *
 * The worker loop is the one of slot.pml; every post stores the same job
 * (DispatchNext), so the slot is a flag: empty, or holding DispatchNext.
 *
 * Checks (see .ci/model.sh):
 *   default   no item is left queued while the dispatcher sleeps: whenever it
 *             is blocked in its wait with the event clear, no call is pending
 *             and every poster is done, the queue is empty and every item has
 *             been executed and released (assertion in Quiescent); items run
 *             in each poster's order, each once; no invalid end state.
 *   -DSTOP    the main thread stops the dispatcher at any moment while items
 *             are posted: the join always returns (no deadlock between the
 *             join and a hand-over in progress), no execute action runs after
 *             the join has returned, and every item is either executed and
 *             released, or released unexecuted when the queue is destroyed.
 *   mutants, each of which spin must catch:
 *   -DMUTANT_KICK_BEFORE_LOCK  kick before the append, outside the lock
 *   -DMUTANT_NO_SELF_KICK      DispatchNext does not kick after an item
 *   -DMUTANT_RESET_AFTER_POP   the event is reset after the queue was read
 *   -DSTOP -DMUTANT_JOIN_NO_PUMP      the join does not run main-thread calls
 *   -DSTOP -DMUTANT_NOTIFY_NO_LOCK    the thread's end is announced without
 *                                     taking the main thread's lock
 */

#ifndef POSTERS
#define POSTERS 2
#endif
#ifndef ITEMS
#define ITEMS 2 /* per poster */
#endif
#define TOTAL (POSTERS * ITEMS)

chan queue = [TOTAL] of { byte };  /* FList: item = poster * ITEMS + k */
bool qlock = false;       /* FList.FLock */
bool ev = false;          /* FEvent */
bool slotSet = false;     /* FJob holds DispatchNext */
bool terminated = false;  /* TThread::FTerminated */
bool aborted = false;     /* FAborted */
bool finished = false;    /* TThread::FFinished */
bool joined = false;      /* the main thread's join has returned */

/* platform::Synchronize, for its one caller here (the dispatcher). */
bool smx = false;         /* TSyncState::Mutex */
bool syncReq = false;     /* TSyncState::Queue holds the dispatcher's request */
byte syncItem;            /* the item whose DoExecute the request runs */
bool syncDone = false;    /* TSyncRequest::Done */
bool mainWaits = false;   /* the main thread is blocked on TSyncState::Cond */

byte delivered = 0;       /* execute actions run */
byte released = 0;        /* items released after their delivery */
byte releasedQueued = 0;  /* items released unexecuted with the queue */
byte postersDone = 0;
byte nextK[POSTERS];      /* per poster: the k expected next on the main thread */
pid dispatcher;

inline lockQ() { atomic { !qlock -> qlock = true } }
inline unlockQ() { qlock = false }
inline lockS() { atomic { !smx -> smx = true } }
inline unlockS() { smx = false }
inline notifyS() { mainWaits = false }  /* Cond.notify_all */

inline wake() {
  if
  :: ev -> skip
  :: else -> ev = true
  fi
}
/* TSimpleUI::Kick: PostJob(DispatchNext) = store, then Wake. */
inline kick() {
  slotSet = true;
  wake()
}

/* The main thread runs one execute action (TSyncRequest::Run). */
inline execute(it) {
  assert(!joined);
  assert(it % ITEMS == nextK[it / ITEMS]);
  nextK[it / ITEMS]++;
  delivered++;
  syncDone = true
}

/* TSimpleUI::Post */
proctype Poster(byte p) {
  byte k = 0;
  do
  :: k < ITEMS ->
#ifdef MUTANT_KICK_BEFORE_LOCK
     kick();
     lockQ();
     queue!(p * ITEMS + k);
#else
     lockQ();
     queue!(p * ITEMS + k);       /* Queue.Add(Item) */
     kick();                      /* Dispatcher.Kick(), lock held */
#endif
     unlockQ();
     k++
  :: else -> break
  od;
  postersDone++
}

/* TSimpleThread::RunLoop running TSimpleUI::DispatchNext */
proctype Dispatcher() {
  byte item;
  do
  :: true ->
end_wait:
     ev;
#ifndef MUTANT_RESET_AFTER_POP
     ev = false;
#endif
     if
     :: terminated -> goto test
     :: else -> skip
     fi;
     if
     :: !slotSet -> goto test
     :: else -> skip
     fi;
     /* DispatchNext */
     lockQ();
     if
     :: nempty(queue) -> queue?item; unlockQ()
     :: empty(queue) ->
        unlockQ();
#ifdef MUTANT_RESET_AFTER_POP
        ev = false;
#endif
        goto test                 /* queue empty: back to the wait */
     fi;
#ifdef MUTANT_RESET_AFTER_POP
     ev = false;
#endif
     /* platform::Synchronize(DoExecute) */
     lockS();
     syncItem = item;
     syncDone = false;
     syncReq = true;
     unlockS();
     notifyS();
     syncDone;                    /* Request.Wait() */
     released++;                  /* delete Item: its release action */
#ifndef MUTANT_NO_SELF_KICK
     kick();
#endif
test:
     if
     :: terminated -> break
     :: else -> skip
     fi
  od;
  finished = true;                /* TThread::Run */
#ifndef MUTANT_NOTIFY_NO_LOCK
  lockS();                        /* NotifyMainThread: lock, unlock, notify */
  unlockS();
#endif
  notifyS()
}

/* The main thread. */
proctype Main() {
  byte it;
#ifndef STOP
  /* The event loop: runs each call once it is queued. */
end_pump:
  do
  :: atomic { syncReq -> syncReq = false; it = syncItem }; execute(it)
  od
#else
  /* The event loop for a while, then TSimpleUIScope's destruction. */
  do
  :: atomic { syncReq -> syncReq = false; it = syncItem }; execute(it)
  :: break
  od;
  aborted = true;                 /* StopThread: RequestAbort */
  terminated = true;              /* Terminate */
  wake();                         /* Wake */
  /* WaitFor: PumpUntil(Finished) on the main thread */
  lockS();
  do
  :: finished -> break            /* Done(), evaluated under the lock */
  :: else ->
     if
     :: syncReq ->
        syncReq = false;          /* TakeFirst */
        it = syncItem;
        unlockS();
#ifndef MUTANT_JOIN_NO_PUMP
        execute(it);              /* Request->Run() */
#else
        syncReq = true;           /* the join leaves the call queued */
        mainWaits = true;
        !mainWaits;
#endif
        lockS()
     :: else ->
        atomic { unlockS(); mainWaits = true };  /* Cond.wait: unlock and block */
        !mainWaits;
        lockS()
     fi
  od;
  unlockS();
  joined = true;
  /* FList's destruction, after the last post: releases what is still queued. */
  postersDone == POSTERS;
  lockQ();
  do
  :: nempty(queue) -> queue?it; releasedQueued++
  :: empty(queue) -> break
  od;
  unlockQ();
  assert(released == delivered);
  assert(delivered + releasedQueued == TOTAL)
#endif
}

#ifndef STOP
/* Fires in every state in which the dispatcher sleeps and nothing else can
 * wake it. */
proctype Quiescent() {
end_check:
  atomic {
    (postersDone == POSTERS && Dispatcher[dispatcher]@end_wait && !ev && !syncReq) ->
    assert(len(queue) == 0 && delivered == TOTAL && released == TOTAL)
  }
}
#endif

init {
  atomic {
    dispatcher = run Dispatcher();
    run Main();
    byte p = 0;
    do
    :: p < POSTERS -> run Poster(p); p++
    :: else -> break
    od;
#ifndef STOP
    run Quiescent();
#endif
  }
}

#ifdef STOP
ltl joins { <> joined }
#else
ltl delivers { <> (released == TOTAL) }
#endif
