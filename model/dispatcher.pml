/* SPDX-License-Identifier: MIT */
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
 *             are posted, clears SimpleUI and destroys the dispatcher, with
 *             posts still under way: the join always returns (no deadlock
 *             between the join and a hand-over in progress), no execute
 *             action runs after the join has returned, and every item is
 *             either executed and released, released unexecuted when the
 *             queue is destroyed, or refused by a post that found SimpleUI
 *             cleared; no post touches the dispatcher once its destruction
 *             has stopped waiting for the posts counted before they read
 *             SimpleUI (TEntry).
 *   -DMARK=n  the same checks with the high-water mark n: no poster stays
 *             held for ever (no invalid end state), and never more than
 *             n + POSTERS - 1 items are queued.
 *   -DSETMARK=m  (with MARK) another thread sets the mark to m at any moment
 *             (SetMark: store, enter and leave the monitor, notify). The
 *             posters' reads of the mark are relaxed: each may read the old
 *             mark until it has read the new one, except under the monitor
 *             once SetMark has entered it; the dispatcher's read is seq_cst,
 *             the current mark.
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
 *   -DSTOP -DMARK=1 -DMUTANT_WAITER_UNCOUNTED  a post's count ends before
 *                              its wait for room: it can reach the gate
 *                              after the destruction went on
 *   -DSTOP -DMUTANT_KICK_UNCOUNTED  only a post that waits for room stays
 *                              counted after its append: a kick can reach
 *                              the dispatcher after the destruction went on
 *   -DSTOP -DMUTANT_NO_ENTRY_WAIT  the destruction does not wait for the
 *                              posts counted before they read SimpleUI
 *   -DMARK=3 -DSETMARK=1 -DMUTANT_MARK_RELAXED  the dispatcher's read of the
 *                              mark is relaxed too: it may test its wake-up
 *                              against the old mark after a held poster has
 *                              tested the new one
 *   -DMUTANT_NO_SELF_KICK      DispatchNext does not kick after an item
 *   -DMUTANT_SLOT_CLOSE_BY_STORE  the main thread closes the hand-over slot
 *                              by a look and a plain store, not a
 *                              compare-exchange
 *   -DMUTANT_SLOT_RUN_CLAIMED  the main thread, finding the slot claimed,
 *                              runs the call without waiting for the fill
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
/* Depth(): FPosted - FDispatched, items in queue and taken. Depth() reads
 * FPosted between two equal readings of FDispatched, so each reading is the
 * depth at one moment: one number stands for both counts. */
byte queued = 0;
byte deepest = 0;         /* the most items queued at once */
/* The high-water wait (FGate: FRoom, FRoomWaiters, FClosing). */
bool rmx = false;
byte roomWaiters = 0;
bool roomWaiting = false; /* FRoomWaiting */
bool closing = false;
bool held[POSTERS];       /* poster p blocked in FRoom.Wait */
#ifdef SETMARK
byte mark = MARK;         /* FHighWater */
bool published = false;   /* SetMark has entered the monitor since its store */
bool pseen[POSTERS];      /* poster p has read the new mark */
bool dseen = false;       /* the dispatcher has read the new mark */
#endif
#endif
bool qlock = false;       /* FList.FLock */
bool ev = false;          /* FEvent */
bool slotSet = false;     /* FJob holds DispatchNext */
bool terminated = false;  /* TThread::FTerminated */
bool aborted = false;     /* FAborted */
bool finished = false;    /* TThread::FFinished */
bool joined = false;      /* the main thread's join has returned */
#ifdef STOP
bool simpleUI = true;     /* SimpleUI is set */
byte entries = 0;         /* Entries.Calls: posts counted before reading it */
byte refused = 0;         /* posts that found SimpleUI cleared: nothing queued */
bool gone = false;        /* ~TSimpleUI goes on: the fields may be freed */
#endif

/* platform::Synchronize, for its one caller here (the dispatcher). */
bool smx = false;         /* TSyncState::Mutex */
bool syncReq = false;     /* TSyncState::Queue holds the dispatcher's request */
byte syncItem;            /* the item whose DoExecute the request runs */
bool syncDone = false;    /* TSyncRequest::Done */
bool mainWaits = false;   /* the main thread is blocked on TSyncState::Cond */
/* THandOverSlot::FWord's phase: closed, open (the main thread polls it), claimed
 * by the dispatcher (which writes its call next), or filled with the call for
 * item hItem. The ticket is syncDone: the completion sets it. */
#define CLOSED 0
#define OPEN 1
#define CLAIMED 2
#define FULL 3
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
inline notifyR() {        /* FRoom.NotifyAll */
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

#ifdef SETMARK
/* A relaxed read of the mark by a thread that has not read the new one yet:
 * the old mark or the new one (and from then on only the new one). */
inline readMark(seen, m) {
  if
  :: seen || mark == MARK -> m = mark
  :: else ->
     if
     :: m = MARK
     :: m = mark; seen = true
     fi
  fi
}
#endif

/* The uncount of a post that is still counted (~TEntry, or a mutant's early
 * one): its touches of the dispatcher are all behind it. */
#ifdef STOP
#define UNCOUNT d_step { if :: counted -> assert(!gone); entries--; counted = false :: else -> skip fi }
#endif

/* TSimpleUI::Post */
proctype Poster(byte p) {
  byte k = 0;
  bool wasEmpty;
#ifdef MARK
  byte depth;
  bool atMark;            /* Full(): at the mark, read under the queue lock */
  byte m;                 /* the mark as this poster read it */
#endif
#ifdef STOP
  bool counted;
#endif
  do
  :: k < ITEMS ->
#ifdef STOP
     /* TEntry: counted (seq_cst), then SimpleUI read (seq_cst), in one step:
      * a destruction between the two would find the post counted, wait,
      * and see it uncount itself at once, the outcome of the destruction
      * coming first. SimpleUI stays cleared, so a refused post refuses the
      * poster's remaining ones too. */
     d_step {
       if
       :: simpleUI -> entries++; counted = true
       :: else -> refused = refused + ITEMS - k
       fi
     };
     if
     :: !counted -> break
     :: else -> skip
     fi;
#endif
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
     queued++;                    /* FPosted.fetch_add */
     depth = queued;              /* Depth(), still under the lock */
     if
     :: queued > deepest -> deepest = queued
     :: else -> skip
     fi;
     /* The bound holds until the destruction lets held posters go (with a
      * lower mark set meanwhile, it is the higher one's). */
#if !defined(SETMARK) || (SETMARK > 0 && SETMARK <= MARK)
     assert(closing || deepest <= MARK + POSTERS - 1);
#endif
#ifdef SETMARK
     readMark(pseen[p], m);       /* Full: relaxed */
#else
     m = MARK;
#endif
     atMark = (m > 0 && depth >= m);
#endif
     unlockQ();
#ifdef MUTANT_EMPTY_TEST_AFTER_UNLOCK
     wasEmpty = (len(queue) == 1);
#endif
#if defined(STOP) && defined(MUTANT_KICK_UNCOUNTED)
#ifdef MARK
     if
     :: !atMark -> UNCOUNT
     :: else -> skip
     fi;
#else
     UNCOUNT;
#endif
#endif
     if
     :: wasEmpty ->
#ifdef STOP
        assert(!gone);
#endif
        kick()                    /* Dispatcher.Kick(), after the lock */
     :: else -> skip
     fi;
#endif
#if defined(STOP) && defined(MUTANT_WAITER_UNCOUNTED)
     UNCOUNT;
#endif
#ifdef MARK
     /* WaitForRoom: a poster is neither the main thread nor the dispatcher */
     if
     :: atMark ->
#ifdef STOP
        assert(!gone);            /* the gate is still there */
#endif
        lockR();
        roomWaiters++;
        roomWaiting = true;
        do
        :: true ->
#ifdef SETMARK
           /* relaxed, under the monitor: current once SetMark has been in it */
           if
           :: published -> m = mark; pseen[p] = true
           :: else -> readMark(pseen[p], m)
           fi;
#endif
           if
           :: closing || m == 0 || queued < m -> break
           :: else ->
              atomic { held[p] = true; unlockR() };  /* FRoom.Wait */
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
        unlockR();
        atMark = false
     :: else -> skip
     fi;
#endif
#ifdef STOP
     /* The last touch of the dispatcher: ~TEntry */
     UNCOUNT;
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
#ifdef SETMARK
  byte dm;                        /* the mark as the dispatcher read it */
#endif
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
     :: roomWaiting -> queued--; lockR(); unlockR(); notifyR()
     :: else -> queued--
     fi;
#else
     queued--;                    /* FDispatched.store */
#ifndef MUTANT_ROOM_NO_WAKE
#ifdef SETMARK
     if
     :: roomWaiting ->
#ifdef MUTANT_MARK_RELAXED
        readMark(dseen, dm);
#else
        dm = mark;                /* seq_cst: the current mark */
#endif
        if
        :: dm == 0 || queued == (dm - 1) / 2 -> lockR(); unlockR(); notifyR()
        :: else -> skip
        fi
     :: else -> skip
     fi;
#else
     if
     :: roomWaiting && queued == (MARK - 1) / 2 -> lockR(); unlockR(); notifyR()
     :: else -> skip
     fi;
#endif
#endif
#endif
#endif
     /* platform::Synchronize(DoExecute): through the slot when it is open
      * (claimed with one compare-exchange, then filled with one store), else
      * through the locked queue. */
#ifndef NO_SLOT
     atomic {
       if
       :: hslot == OPEN -> hslot = CLAIMED; viaSlot = true
       :: else -> viaSlot = false
       fi
     };
#else
     viaSlot = false;
#endif
     if
     :: viaSlot -> atomic { syncDone = false; hItem = item; hslot = FULL }
     :: else ->
        lockS();
        syncItem = item;
        syncDone = false;
        syncReq = true;
        unlockS();
        notifyS()
     fi;
     syncDone;                    /* Request.Done.Wait() */
     released++;                  /* Item->~TRimObject(): its release action */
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

/* CheckSynchronize's poll for the next call, after a call: open the slot
 * (unless the completion of the call before left it open), then, after a
 * poll of any length, close it with a compare-exchange from open. If that
 * fails the slot was claimed: wait for the fill, run the call, and complete
 * it with one exchange that leaves the slot closed or (the next call being
 * promised, time left) open. */
inline pollSlot() {
  if
  :: !slotOpen -> hslot = OPEN
  :: else -> skip
  fi;
  slotOpen = false;
#ifndef MUTANT_SLOT_CLOSE_BY_STORE
  atomic {
    if
    :: hslot == OPEN -> hslot = CLOSED; got = false
    :: else -> got = true
    fi
  };
#else
  /* a look, then a plain store: a claim made in between is lost */
  if
  :: hslot == OPEN -> got = false
  :: else -> got = true
  fi;
  hslot = CLOSED;
#endif
  if
  :: got ->
#ifndef MUTANT_SLOT_RUN_CLAIMED
     hslot == FULL;               /* the claimer is between its two stores */
#endif
     it = hItem; hItem = 0;
     atomic {
       execute(it);               /* Run, and Complete: */
       if
       :: hslot = OPEN; slotOpen = true
       :: hslot = CLOSED
       fi
     };
     got = false; it = 0
  :: else -> mayPoll = false
  fi
}

/* The main thread. */
proctype Main() {
  byte it;
  bool got;
  bool mayPoll = false;  /* a call has just run: the pass may poll for the next */
  bool slotOpen = false; /* the completion left the slot open: poll next */
#ifndef STOP
  /* The event loop: runs each call once it is queued. */
end_pump:
  do
  :: atomic { !slotOpen && syncReq -> syncReq = false; it = syncItem }; execute(it); it = 0; mayPoll = true
#ifndef NO_SLOT
  :: mayPoll -> pollSlot()
#endif
  od
#else
  /* The event loop for a while, then TSimpleUIScope's destruction. */
  do
  :: atomic { !slotOpen && syncReq -> syncReq = false; it = syncItem }; execute(it); it = 0; mayPoll = true
#ifndef NO_SLOT
  :: mayPoll -> pollSlot()
#endif
  :: !slotOpen -> break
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
  simpleUI = false;               /* SimpleUI.store(nullptr), seq_cst */
  /* ~TSimpleUI: release the posters held at the mark, wait until they left. */
#if defined(MARK) && !defined(MUTANT_CLOSE_KEEPS_WAITERS)
  lockR();
  closing = true;
  notifyR();
  unlockR();
#endif
  /* Every post that read SimpleUI before it was cleared is counted: wait
   * until they have all ended. */
#ifndef MUTANT_NO_ENTRY_WAIT
  entries == 0;
#endif
  gone = true;
  /* Then FTaken and FList: release what is still queued. */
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
  /* Posts still to come find SimpleUI cleared and queue nothing. */
  postersDone == POSTERS;
  assert(delivered + releasedQueued + refused == TOTAL)
#endif
}

#ifdef SETMARK
/* THighWaterGate::SetMark from another thread: the store, then WakeWaiters
 * (enter and leave the monitor, notify). */
proctype SetMark() {
  mark = SETMARK;
  lockR();
  published = true;
  unlockR();
  notifyR()
}
#endif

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
#ifdef SETMARK
    run SetMark();
#endif
  }
}

#ifdef STOP
ltl joins { <> joined }
#else
ltl delivers { <> (released == TOTAL) }
#endif
