/*
 * The dispatcher: posters append items to the locked queue and, after
 * leaving the lock, kick the dispatcher thread if the queue was empty; the
 * dispatcher moves every queued item to its own list in one step under the
 * lock when that list is empty, takes one item from it per pass, hands its
 * execute action to the main thread through the synchronous main-thread call,
 * waits for it, releases the item and kicks itself. With -DMARK=n a poster
 * that leaves n or more items queued waits until fewer are queued (the
 * high-water mark); the dispatcher wakes such waiters when its take leaves
 * (n - 1) / 2 queued, and the destruction releases them. The main thread pumps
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
 *   -DMARK=n  the same checks with the high-water mark n: no poster stays
 *             held for ever (no invalid end state), and never more than
 *             n + POSTERS - 1 items are queued.
 *   -DNO_SLOT the main thread never opens the hand-over slot, so every call
 *             goes through the locked queue: for the checks whose search
 *             would not fit its memory bound with the slot (the slot is
 *             closed again before the main thread does anything else, so the
 *             high-water wait and the join never meet it).
 *   mutants, each of which spin must catch:
 *   -DMUTANT_KICK_BEFORE_LOCK  kick before the append, outside the lock
 *   -DMUTANT_EMPTY_TEST_AFTER_UNLOCK  the poster tests for an empty queue
 *                              after leaving the lock (one item in it)
 *   -DMARK=1 -DMUTANT_ROOM_NO_WAKE  the dispatcher never wakes held posters
 *   -DMARK=1 -DMUTANT_ROOM_WAKE_BEFORE_DEPTH  it looks for held posters
 *                              before it lowers the depth
 *   -DSTOP -DMARK=1 -DMUTANT_CLOSE_KEEPS_WAITERS  the destruction does not
 *                              release held posters
 *   -DMUTANT_NO_SELF_KICK      DispatchNext does not kick after an item
 *   -DMUTANT_SLOT_CLOSE_BY_STORE  the main thread closes the hand-over slot
 *                              by a look and a plain store, not an exchange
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
chan taken = [TOTAL] of { byte };  /* FTaken: the dispatcher's own list */
#ifdef MARK
byte posted = 0;          /* FPosted: items ever posted */
byte dispatched = 0;      /* FDispatched: items ever taken for delivery */
#define queued (posted - dispatched)  /* Depth(): items in queue and taken */
byte deepest = 0;         /* the most items queued at once */
/* The high-water wait (FRoomMutex, FRoomCond, FRoomWaiters, FClosing). */
bool rmx = false;
byte roomWaiters = 0;
bool roomWaiting = false; /* FRoomWaiting */
bool closing = false;
bool held[POSTERS];       /* poster p blocked on FRoomCond */
#endif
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
/* TSyncState::Slot: closed, open (the main thread polls it), or holding the
 * dispatcher's request (for item hItem). */
#define CLOSED 0
#define OPEN 1
#define FULL 2
byte hslot = CLOSED;
byte hItem;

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
inline lockR() { atomic { !rmx -> rmx = true } }
inline unlockR() { rmx = false }
inline notifyR() {        /* FRoomCond.notify_all */
  atomic {
    byte q = 0;
    do
    :: q < POSTERS -> held[q] = false; q++
    :: else -> break
    od
  }
}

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
  bool wasEmpty;
#ifdef MARK
  byte seen;
#endif
  do
  :: k < ITEMS ->
#ifdef MUTANT_KICK_BEFORE_LOCK
     kick();
     lockQ();
     queue!(p * ITEMS + k);
     unlockQ();
#else
     lockQ();
     wasEmpty = empty(queue);     /* Queue.Count() == 0 */
     queue!(p * ITEMS + k);       /* Queue.Add(Item) */
#ifdef MARK
     posted++;                    /* FPosted.fetch_add */
     if
     :: queued > deepest -> deepest = queued
     :: else -> skip
     fi;
     /* The bound holds until the destruction lets held posters go. */
     assert(closing || deepest <= MARK + POSTERS - 1);
#endif
     unlockQ();
#ifdef MUTANT_EMPTY_TEST_AFTER_UNLOCK
     wasEmpty = (len(queue) == 1);
#endif
     if
     :: wasEmpty -> kick()        /* Dispatcher.Kick(), after the lock */
     :: else -> skip
     fi;
#endif
#ifdef MARK
     seen = dispatched;           /* Depth(), after the kick */
     /* WaitForRoom: a poster is neither the main thread nor the dispatcher */
     if
     :: posted - seen >= MARK ->
        seen = 0;
        lockR();
        roomWaiters++;
        roomWaiting = true;
        do
        :: true ->
           seen = dispatched;     /* Depth() reads FDispatched, then FPosted */
           if
           :: closing || posted - seen < MARK -> seen = 0; break
           :: else ->
              seen = 0;
              atomic { held[p] = true; unlockR() };  /* FRoomCond.wait */
              !held[p];
              lockR()
           fi
        od;
        roomWaiters--;
        if
        :: roomWaiters == 0 -> roomWaiting = false
        :: else -> skip
        fi;
        if
        :: closing -> notifyR()
        :: else -> skip
        fi;
        unlockR()
     :: else -> seen = 0
     fi;
#endif
     k++
  :: else -> break
  od;
  postersDone++
}

/* TSimpleThread::RunLoop running TSimpleUI::DispatchNext */
proctype Dispatcher() {
  bool viaSlot;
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
     if
     :: empty(taken) ->
        lockQ();
        atomic {                  /* FList.Swap(FTaken) */
          do
          :: nempty(queue) -> queue?item; taken!item
          :: empty(queue) -> break
          od
        };
        unlockQ();
#ifdef MUTANT_RESET_AFTER_POP
        ev = false;
#endif
        if
        :: empty(taken) -> goto test  /* queue empty: back to the wait */
        :: else -> skip
        fi
     :: else ->
#ifdef MUTANT_RESET_AFTER_POP
        ev = false;
#endif
        skip
     fi;
     taken?item;
#ifdef MARK
#ifdef MUTANT_ROOM_WAKE_BEFORE_DEPTH
     if
     :: roomWaiting -> dispatched++; lockR(); unlockR(); notifyR()
     :: else -> dispatched++
     fi;
#else
     dispatched++;                /* FDispatched.store */
#ifndef MUTANT_ROOM_NO_WAKE
     if
     :: roomWaiting && queued <= (MARK - 1) / 2 -> lockR(); unlockR(); notifyR()
     :: else -> skip
     fi;
#endif
#endif
#endif
     /* platform::Synchronize(DoExecute): through the slot when it is open
      * (one compare-exchange), else through the locked queue. */
#ifndef NO_SLOT
     atomic {
       if
       :: hslot == OPEN -> syncDone = false; hItem = item; hslot = FULL; viaSlot = true
       :: else -> viaSlot = false
       fi
     };
#else
     viaSlot = false;
#endif
     if
     :: viaSlot -> skip
     :: else ->
        lockS();
        syncItem = item;
        syncDone = false;
        syncReq = true;
        unlockS();
        notifyS()
     fi;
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

/* CheckSynchronize's poll for the next call, after a call: open the slot,
 * then (after a poll of any length) close it with one exchange and run the
 * request found in it. */
inline pollSlot() {
  hslot = OPEN;
#ifndef MUTANT_SLOT_CLOSE_BY_STORE
  atomic {
    if
    :: hslot == FULL -> got = true; it = hItem; hItem = 0
    :: else -> got = false
    fi;
    hslot = CLOSED
  };
#else
  /* a look, then a plain store: a request put in between is lost */
  if
  :: hslot == FULL -> got = true; it = hItem
  :: else -> got = false
  fi;
  hslot = CLOSED;
#endif
  if
  :: got -> execute(it); got = false; it = 0
  :: else -> mayPoll = false
  fi
}

/* The main thread. */
proctype Main() {
  byte it;
  bool got;
  bool mayPoll = false;  /* a call has just run: the pass may poll for the next */
#ifndef STOP
  /* The event loop: runs each call once it is queued. */
end_pump:
  do
  :: atomic { syncReq -> syncReq = false; it = syncItem }; execute(it); it = 0; mayPoll = true
#ifndef NO_SLOT
  :: mayPoll -> pollSlot()
#endif
  od
#else
  /* The event loop for a while, then TSimpleUIScope's destruction. */
  do
  :: atomic { syncReq -> syncReq = false; it = syncItem }; execute(it); it = 0; mayPoll = true
#ifndef NO_SLOT
  :: mayPoll -> pollSlot()
#endif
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
  /* ~TSimpleUI: release the posters held at the mark, wait until they left. */
#if defined(MARK) && !defined(MUTANT_CLOSE_KEEPS_WAITERS)
  lockR();
  closing = true;
  notifyR();
  unlockR();
#endif
  /* Then FTaken and FList, after the last post: release what is still queued. */
  postersDone == POSTERS;
  do
  :: nempty(taken) -> taken?it; releasedQueued++
  :: empty(taken) -> break
  od;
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
    assert(len(queue) == 0 && len(taken) == 0 && delivered == TOTAL && released == TOTAL)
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
