// SPDX-License-Identifier: MIT
// The main-thread call: the queue of calls waiting for the main thread, the
// wake hook that brings its event loop, and the pumps that run the calls
// (CheckSynchronize from the event loop, PumpUntil inside a join).
//
// A call reaches the main thread one of two ways. While the main thread polls
// for a call that the call before it announced, the call is handed over
// through the slot (HandOverSlot.h); otherwise it is queued here, and its
// caller waits on the request's completion (Completion.h).
#include "simplethreads/platform/MainThread.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Completion.h"
#include "HandOverSlot.h"
#include "Spin.h"
#include "simplethreads/platform/CacheLine.h"
#include "simplethreads/platform/Monitor.h"
#include "simplethreads/platform/ThreadAnnotations.h"

namespace simplethreads::platform {
namespace {

using simplethreads::detail::TMonitor;
using simplethreads::detail::TMonitorGuard;
// How long a caller polls for its answer, and how long the main thread polls
// for an announced call: Spin.h, which says why.
using detail::CallerPoll;
using detail::FollowPollMax;
using detail::FollowPollMin;

// The most time one pass of CheckSynchronize spends on calls that follow
// each other; then it returns to the event loop, so that input, painting and
// timers go first, and the loop comes back for the rest.
constexpr std::chrono::microseconds PassLength{500};

// One call queued for the main thread. It lives on the caller's stack, and
// the caller leaves Synchronize as soon as it sees the call completed: the
// completion is the main thread's last touch of the request (Completion.h).
// Run on the main thread; Done waited for by the caller.
struct TSyncRequest {
  void (*Call)(void*);
  void* Data;
  // The caller queues another call as soon as this one returns.
  bool AnotherFollows = false;
  // Written by the main thread before the completion, read by the caller
  // after it has seen the completion.
  std::exception_ptr Error;
  detail::TCompletion Done;

  // Modelled by model/dispatcher.pml, inline execute() (process Main): change both.
  void Run() noexcept {
    try {
      Call(Data);
    } catch (...) {
      Error = std::current_exception();
    }
    Done.Complete();
  }
};

struct TSyncState {
  std::atomic<std::thread::id> MainThread{};
  // Notified when a job is queued and by NotifyMainThread; waited on by the
  // pumps that block (a join, a timed CheckSynchronize). Callers and the main
  // thread's passes enter it with polling: they hold it for a few list
  // operations.
  TMonitor Mutex;
  std::deque<TSyncRequest*> Queue SIMPLE_GUARDED_BY(Mutex);
  // Queue.size(), written under Mutex; read without it by the main thread's
  // poll for the next call.
  // On a line of its own: the main thread polls it while callers write the
  // queue.
  alignas(CacheLineSize) std::atomic<std::size_t> Queued{0};
  int Waiters SIMPLE_GUARDED_BY(Mutex) = 0;  // threads waiting in Mutex
  // Replaced under Mutex, and only while no caller runs it (HookCalls is 0);
  // called under Mutex, or outside it by a caller that counted itself in
  // HookCalls under Mutex first.
  std::function<void()> WakeHook SIMPLE_GUARDED_BY(Mutex);
  // The hooks installed with InstallMainThreadWakeHook, oldest first, each
  // with the hook it displaced (the one below it). The last one's hook is
  // WakeHook (unless SetMainThreadWakeHook replaced it since). Main thread
  // only, and under Mutex.
  struct TInstalled {
    const void* Owner;
    std::function<void()> Displaced;
  };
  std::vector<TInstalled> Installed SIMPLE_GUARDED_BY(Mutex);
  // Callers running WakeHook outside Mutex: raised under Mutex, lowered
  // (release) without it once the call has returned. SetMainThreadWakeHook
  // waits for zero before it replaces the hook.
  std::atomic<int> HookCalls{0};
  // True from the moment the hook has sent a wake-up until the main thread
  // finds the queue empty. Queuers skip the hook while it is set: the main
  // thread is already on its way. Always false while there is no hook.
  bool WakePending SIMPLE_GUARDED_BY(Mutex) = false;
  // True while the main thread runs calls in CheckSynchronize (written by the
  // main thread only; a hint for callers, who poll for their answer then).
  alignas(CacheLineSize) std::atomic<bool> Serving{false};
  // Main thread only: the passes of CheckSynchronize running, nested ones
  // included.
  int Passes = 0;
  // The calls that CheckSynchronize ran. Main thread only.
  std::size_t CallsRun = 0;
  // The current length of the poll for an announced next call. Main thread only.
  std::chrono::nanoseconds FollowPoll = FollowPollMax;
  // Open only while the main thread polls for an announced next call; a
  // caller that finds it closed queues as usual.
  detail::THandOverSlot Slot;
};

// Made on first use and never destroyed. Threads may still be inside a call
// when the process ends, and a destructor at exit could only hurt them: on
// Windows, ending the process (exit, abort) first ends every other thread
// wherever it is and then runs each DLL's static destructors, and destroying
// a condition variable there can wait for ever on a lock that an ended thread
// held (the MinGW thread library's condition variables share one such lock).
TSyncState& State() {
  static TSyncState& Instance = *new TSyncState;
  return Instance;
}

// What a program that forgot or misplaced SetMainThread reads: what to call,
// and where.
constexpr const char* SetMainThreadHint =
    "call platform::SetMainThread() once, at the start of main(), on the thread that runs the "
    "event loop";

void RequireMainThread(const char* What) {
  if (IsMainThread()) return;
  if (State().MainThread.load() == std::thread::id())
    throw std::logic_error(std::string(What) +
                           " must be called on the main thread, and no thread has been made the "
                           "main thread: " +
                           SetMainThreadHint);
  throw std::logic_error(std::string(What) +
                         " must be called on the main thread (the one that called "
                         "platform::SetMainThread()), not on this one: " +
                         SetMainThreadHint);
}

// Whether a call is queued, read without the lock (the main thread's polls).
bool CallQueued(const TSyncState& S) { return S.Queued.load(std::memory_order_relaxed) > 0; }

// Takes the first queued request, or null when the queue is empty (and then
// clears WakePending, so that the next queuer wakes the main thread again).
// Modelled by model/dispatcher.pml, process Main (syncReq = false): change both.
TSyncRequest* TakeFirst(TSyncState& S) SIMPLE_REQUIRES(S.Mutex) {
  if (S.Queue.empty()) {
    S.WakePending = false;
    return nullptr;
  }
  TSyncRequest* Request = S.Queue.front();
  S.Queue.pop_front();
  S.Queued.store(S.Queue.size(), std::memory_order_relaxed);
  return Request;
}

// Calls the hook with WakePending set. A hook that throws sent no wake-up, so
// nothing is left pending: the next queuer calls it again.
void CallWakeHook(TSyncState& S) SIMPLE_REQUIRES(S.Mutex) {
  try {
    S.WakeHook();
  } catch (...) {
    S.WakePending = false;
    throw;
  }
}

// A caller's call of the hook after it has left the lock, so that a main
// thread woken by it (often onto this very processor) never finds the lock
// still held and sleeps on it, and this thread never has to wake it again on
// leaving. Made under the lock, with WakePending just set: counts the call in
// HookCalls, which keeps SetMainThreadWakeHook from replacing the hook until
// it has returned.
class TUnlockedHookCall {
 public:
  explicit TUnlockedHookCall(TSyncState& S) SIMPLE_REQUIRES(S.Mutex) : FHook(&S.WakeHook), FS(S) {
    S.HookCalls.fetch_add(1, std::memory_order_relaxed);
  }
  ~TUnlockedHookCall() { FS.HookCalls.fetch_sub(1, std::memory_order_release); }
  TUnlockedHookCall(const TUnlockedHookCall&) = delete;
  TUnlockedHookCall& operator=(const TUnlockedHookCall&) = delete;

  // Without the lock. Throws what the hook throws.
  void operator()() const { (*FHook)(); }

 private:
  const std::function<void()>* FHook;
  TSyncState& FS;
};

// Marks the main thread as serving calls for as long as a pass of
// CheckSynchronize runs (nested passes included).
class TServing {
 public:
  explicit TServing(TSyncState& State) : S(State) {
    if (++S.Passes == 1) S.Serving.store(true, std::memory_order_relaxed);
  }
  ~TServing() {
    if (--S.Passes == 0) S.Serving.store(false, std::memory_order_relaxed);
  }
  TServing(const TServing&) = delete;
  TServing& operator=(const TServing&) = delete;

 private:
  TSyncState& S;
};

// One pass of CheckSynchronize, as far as it has come. Main thread only.
struct TPass {
  // PassLength after the pass began running calls: it chases announced calls
  // no later.
  std::chrono::steady_clock::time_point End;
  bool Ran = false;        // a call has run
  bool Follows = false;    // the call run last announced another
  bool SlotOpen = false;   // the completion of the call before left the slot open
  bool OutOfTime = false;  // the pass reached End with an announced call on its way
};

// Where an announced call came, if it came during the poll.
enum class TArrival { None, Queued, HandedOver };

// Main thread, outermost pass, after a call that announced another: polls for
// that call with the hand-over slot open (opened here unless the completion
// of the call before left it open), and closes the slot again before anything
// else: a caller that filled it in the meantime is served through it, one
// that comes later queues. The poll lasts FollowPoll at most, and not past
// the pass's end; FollowPoll adapts to what the poll found.
// Modelled by model/dispatcher.pml, process Main (pollSlot): change both.
TArrival PollForAnnouncedCall(TSyncState& S, TPass& Pass) {
  detail::THandOverSlot& H = S.Slot;
  const auto Now = std::chrono::steady_clock::now();
  if (!Pass.SlotOpen) {
    if (Now >= Pass.End) {
      Pass.OutOfTime = true;
      return TArrival::None;
    }
    H.Open();
  }
  const auto Limit = std::clamp<std::chrono::nanoseconds>(
      Pass.End - Now, std::chrono::nanoseconds::zero(), S.FollowPoll);
  const bool Came = detail::SpinUntil([&] { return !H.IsOpen() || CallQueued(S); }, Limit);
  const bool HandedOver = H.Close();
  Pass.SlotOpen = false;
  S.FollowPoll =
      Came ? std::min(S.FollowPoll * 2, FollowPollMax) : std::max(S.FollowPoll / 2, FollowPollMin);
  if (HandedOver) return TArrival::HandedOver;
  return Came ? TArrival::Queued : TArrival::None;
}

// Main thread: runs the call handed over through the slot and completes it.
void RunHandedOver(TSyncState& S, TPass& Pass) {
  // The clock is read before the call, so that its caller, polling for the
  // answer, waits for no clock read between the call's end and its
  // completion. The cost: a call that runs past the pass's end still leaves
  // the slot open, so that one more call may run in this pass.
  const bool TimeLeft = std::chrono::steady_clock::now() < Pass.End;
  Pass.Follows = S.Slot.Run();
  Pass.Ran = true;
  ++S.CallsRun;
  // With the next call promised and time left, the slot stays open: the
  // caller finds it so as soon as it sees this call complete.
  Pass.SlotOpen = Pass.Follows && TimeLeft;
  S.Slot.Complete(Pass.SlotOpen);
}

// Main thread: takes the first queued call off the queue and runs it. False,
// having run nothing, if the queue was empty.
bool RunFirstQueued(TSyncState& S, TPass& Pass) {
  TSyncRequest* Request;
  {
    TMonitorGuard Guard(S.Mutex, TMonitorGuard::Polling);
    Request = TakeFirst(S);
  }
  if (!Request) return false;
  Pass.Follows = Request->AnotherFollows;  // read before Run: then the caller may leave
  Request->Run();
  Pass.Ran = true;
  ++S.CallsRun;
  return true;
}

// Main thread, at the end of a pass: no wake-up is left pending when the
// queue is empty; otherwise, or when the pass ran out of time with the next
// call on its way (OutOfTime, with an event loop behind the hook), the loop is
// asked back now (the wake-up stays pending, so the caller does not call the
// hook again).
void EndPass(TSyncState& S, bool OutOfTime) {
  TMonitorGuard Guard(S.Mutex);
  if (S.Queue.empty() && !OutOfTime) {
    S.WakePending = false;
  } else if (S.WakeHook) {
    S.WakePending = true;
    CallWakeHook(S);  // WakePending stays set: the loop will come back for the rest
  }
}

// Modelled by model/wakehook.pml, process Caller (Unqueue): change both.
// A caller whose wake-up failed: takes its request off the queue unless the
// main thread has taken it already (a pass or a join under way); true if it
// was still queued. Either way the calls queued behind it skipped the hook
// for the wake-up that failed, and a join may end without looking at them
// again: if any remain, Retry is made (with WakePending set again), and this
// caller must call it for them; if none remain, nothing is left pending.
bool Unqueue(TSyncState& S, TSyncRequest& Request, std::optional<TUnlockedHookCall>& Retry) {
  TMonitorGuard Guard(S.Mutex, TMonitorGuard::Polling);
  const auto Place = std::find(S.Queue.begin(), S.Queue.end(), &Request);
  const bool WasQueued = Place != S.Queue.end();
  if (WasQueued) {
    S.Queue.erase(Place);
    S.Queued.store(S.Queue.size(), std::memory_order_relaxed);
  }
  S.WakePending = !S.Queue.empty() && S.WakeHook;
  if (S.WakePending) Retry.emplace(S);
  return WasQueued;
}

// Modelled by model/wakehook.pml, process Caller (FailQueued): change both.
// A caller whose retry for the calls behind its own failed too: the hook
// cannot wake the main thread, so every call still queued fails with Error,
// as its own call would have, rather than wait for a wake-up nobody sends.
// In the same step WakePending is cleared, so that a call queued after it
// calls the hook itself.
void FailQueued(TSyncState& S, const std::exception_ptr& Error) {
  std::deque<TSyncRequest*> Failed;
  {
    TMonitorGuard Guard(S.Mutex, TMonitorGuard::Polling);
    Failed.swap(S.Queue);
    S.Queued.store(0, std::memory_order_relaxed);
    S.WakePending = false;
  }
  for (TSyncRequest* Request : Failed) {
    Request->Error = Error;
    Request->Done.Complete();  // the last touch: its caller may leave at once
  }
}

// Main thread, S.Mutex entered by Guard: returns once no caller runs the hook
// outside the lock. A caller counts itself in HookCalls under the lock, so
// once the count is zero here, none is running it, and none starts before
// Guard is left. Few can start while this thread waits: the first sets
// WakePending, and only this thread (or a failing hook) clears it.
// (The analysis cannot follow a guard passed in; this touches no guarded
// field, and leaves Guard holding the lock as it found it.)
void AwaitNoHookCall(TSyncState& S, TMonitorGuard& Guard) SIMPLE_TSA(no_thread_safety_analysis) {
  while (S.HookCalls.load(std::memory_order_acquire) > 0) {
    Guard.Unlock();
    std::this_thread::yield();
    Guard.Lock();
  }
}

// Main thread, after AwaitNoHookCall: makes Hook the one called from now on
// (the old one is destroyed here) and calls it at once if calls are waiting.
// Whatever was pending belonged to the old hook (or to none). Throws what
// the hook throws, leaving nothing pending.
void MakeCurrent(TSyncState& S, std::function<void()> Hook) SIMPLE_REQUIRES(S.Mutex) {
  S.WakeHook = std::move(Hook);
  S.WakePending = S.WakeHook && !S.Queue.empty();
  if (S.WakePending) CallWakeHook(S);
}

}  // namespace

void SetMainThread() { State().MainThread.store(std::this_thread::get_id()); }

bool IsMainThread() { return State().MainThread.load() == std::this_thread::get_id(); }

bool HasMainThread() { return State().MainThread.load() != std::thread::id(); }

void ClearMainThread() {
  RequireMainThread("ClearMainThread");
  State().MainThread.store(std::thread::id());
}

void Synchronize(const std::function<void()>& Job) { Synchronize(Job, false); }

void Synchronize(const std::function<void()>& Job, bool AnotherFollows) {
  Synchronize([](void* F) { (*static_cast<const std::function<void()>*>(F))(); },
              const_cast<std::function<void()>*>(&Job), AnotherFollows);
}

// Modelled by model/dispatcher.pml, process Dispatcher (platform::Synchronize): change both.
void Synchronize(void (*Call)(void*), void* Data, bool AnotherFollows) {
  TSyncState& S = State();
  if (IsMainThread()) {
    Call(Data);
    return;
  }
  if (S.MainThread.load() == std::thread::id())
    throw std::logic_error(std::string("Synchronize: no main thread has been set: ") +
                           SetMainThreadHint);

  // The main thread polls for this call: hand it over through the slot.
  if (S.Slot.TryHandOver(Call, Data, AnotherFollows, CallerPoll)) return;

  TSyncRequest Request;
  Request.Call = Call;
  Request.Data = Data;
  Request.AnotherFollows = AnotherFollows;
  bool Notify;
  std::optional<TUnlockedHookCall> Hook;
  {
    TMonitorGuard Guard(S.Mutex, TMonitorGuard::Polling);
    S.Queue.push_back(&Request);
    // The wake-up is this caller's to send (after the lock): queuers behind
    // it skip the hook from here on.
    if (!S.WakePending && S.WakeHook) {
      S.WakePending = true;
      Hook.emplace(S);
    }
    // A pump waiting in the monitor (a join, a timed CheckSynchronize) needs a
    // notification; with none blocked, a later one sees the queue under the lock.
    Notify = S.Waiters > 0;
    // Last, so that a main thread polling for it finds the lock about to be left.
    S.Queued.store(S.Queue.size(), std::memory_order_relaxed);
  }
  if (Notify) S.Mutex.NotifyAll();
  if (Hook) {
    try {
      (*Hook)();
    } catch (...) {
      Hook.reset();
      std::optional<TUnlockedHookCall> Retry;
      const bool Unqueued = Unqueue(S, Request, Retry);
      if (Retry) {
        try {
          (*Retry)();
        } catch (...) {
          Retry.reset();
          FailQueued(S, std::current_exception());
        }
      }
      if (Unqueued) throw;
      // The main thread took the call already: it runs, and the call
      // returns as usual.
    }
    Hook.reset();
  }
  // A caller with more calls to make polls even when the main thread is not
  // serving yet: a sleep here would make it late for the main thread's poll
  // for its next call, and then every call of the stream would cost two
  // wake-ups.
  const bool Poll = AnotherFollows || S.Serving.load(std::memory_order_relaxed);
  Request.Done.Wait(Poll ? CallerPoll : std::chrono::nanoseconds::zero());
  if (Request.Error) std::rethrow_exception(Request.Error);
}

void SetMainThreadWakeHook(std::function<void()> Hook) {
  RequireMainThread("SetMainThreadWakeHook");
  TSyncState& S = State();
  TMonitorGuard Guard(S.Mutex);
  AwaitNoHookCall(S, Guard);
  MakeCurrent(S, std::move(Hook));
}

void InstallMainThreadWakeHook(const void* Owner, std::function<void()> Hook) {
  RequireMainThread("InstallMainThreadWakeHook");
  if (!Owner) throw std::logic_error("InstallMainThreadWakeHook: the owner is null");
  TSyncState& S = State();
  TMonitorGuard Guard(S.Mutex);
  const auto Known = [Owner](const TSyncState::TInstalled& I) { return I.Owner == Owner; };
  if (std::any_of(S.Installed.begin(), S.Installed.end(), Known))
    throw std::logic_error("InstallMainThreadWakeHook: this owner has a hook installed already");
  AwaitNoHookCall(S, Guard);
  const bool WasPending = S.WakePending;
  S.Installed.push_back({Owner, std::move(S.WakeHook)});
  try {
    MakeCurrent(S, std::move(Hook));
  } catch (...) {
    // Nothing installed: the displaced hook is current again, with the
    // wake-up it had pending (if any) still on its way.
    S.WakeHook = std::move(S.Installed.back().Displaced);
    S.Installed.pop_back();
    S.WakePending = WasPending;
    throw;
  }
}

void RemoveMainThreadWakeHook(const void* Owner) {
  RequireMainThread("RemoveMainThreadWakeHook");
  TSyncState& S = State();
  TMonitorGuard Guard(S.Mutex);
  const auto Place =
      std::find_if(S.Installed.begin(), S.Installed.end(),
                   [Owner](const TSyncState::TInstalled& I) { return I.Owner == Owner; });
  if (Place == S.Installed.end()) return;
  if (Place + 1 != S.Installed.end()) {
    // Not current: the installation above it inherits what it displaced, so
    // that this hook never comes back; the current hook is untouched.
    (Place + 1)->Displaced = std::move(Place->Displaced);
    S.Installed.erase(Place);
    return;
  }
  // Only this thread edits Installed, so it is unchanged while this waits.
  AwaitNoHookCall(S, Guard);
  std::function<void()> Restored = std::move(S.Installed.back().Displaced);
  S.Installed.pop_back();
  try {
    MakeCurrent(S, std::move(Restored));
  } catch (...) {
    // The restored hook could not wake its loop for the calls waiting: they
    // wait for the next call that queues (which calls it again) or a pump.
  }
}

// Runs what was queued when the pass began; then, as long as the call just
// run announced another and the pass has time left, polls for that call and
// runs it too: a caller that keeps calling is served without either thread
// sleeping between calls. Calls nobody announced are left for the next pass.
// Modelled by model/dispatcher.pml, process Main (the event loop): change both.
bool CheckSynchronize(std::uint32_t TimeoutMs) {
  RequireMainThread("CheckSynchronize");
  TSyncState& S = State();
  std::size_t CallsLeft;  // of those queued when the pass began
  bool Hooked;            // whether an event loop is behind the hook
  {
    TMonitorGuard Guard(S.Mutex);
    if (S.Queue.empty() && TimeoutMs > 0) {
      const auto Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
      ++S.Waiters;
      while (S.Queue.empty() && S.Mutex.WaitUntil(Deadline)) {
      }
      --S.Waiters;
    }
    CallsLeft = S.Queue.size();
    Hooked = static_cast<bool>(S.WakeHook);
    if (CallsLeft == 0) {
      S.WakePending = false;
      return false;
    }
  }
  TServing ServingScope(S);
  // Only the outermost pass polls for announced calls: a pass nested in a
  // call (an event loop run inside it) may be running inside a call that the
  // slot still holds, so it leaves the slot alone.
  const bool Outermost = S.Passes == 1;
  TPass Pass{std::chrono::steady_clock::now() + PassLength};
  for (;;) {
    if (CallsLeft > 0) {
      --CallsLeft;
    } else {
      if (!Pass.Follows || !Outermost) break;
      const TArrival Next = PollForAnnouncedCall(S, Pass);
      if (Next == TArrival::HandedOver) {
        RunHandedOver(S, Pass);
        continue;
      }
      if (Next == TArrival::None) break;
    }
    if (!RunFirstQueued(S, Pass)) return Pass.Ran;  // a nested pump ran the rest
  }
  EndPass(S, Pass.OutOfTime && Hooked);
  return Pass.Ran;
}

// Modelled by model/dispatcher.pml, process Main (with STOP, the join): change both.
void PumpUntil(const std::function<bool()>& Done) {
  TSyncState& S = State();
  TMonitorGuard Guard(S.Mutex);
  if (!IsMainThread()) {
    ++S.Waiters;
    while (!Done()) S.Mutex.Wait();
    --S.Waiters;
    return;
  }
  while (!Done()) {
    if (!S.Queue.empty()) {
      TSyncRequest* Request = TakeFirst(S);
      Guard.Unlock();
      Request->Run();
      Guard.Lock();
      continue;
    }
    ++S.Waiters;
    S.Mutex.Wait();
    --S.Waiters;
  }
}

std::function<void()> MainThreadWakeHook() {
  RequireMainThread("MainThreadWakeHook");
  TSyncState& S = State();
  TMonitorGuard Guard(S.Mutex);
  return S.WakeHook;
}

std::size_t MainThreadCallsRun() {
  RequireMainThread("MainThreadCallsRun");
  return State().CallsRun;
}

std::size_t HandedOverMainThreadCalls() { return State().Slot.Served(); }

std::size_t QueuedMainThreadCalls() {
  TSyncState& S = State();
  TMonitorGuard Guard(S.Mutex);
  return S.Queue.size();
}

// Modelled by model/dispatcher.pml, process Dispatcher (its end): change both.
void NotifyMainThread() {
  TSyncState& S = State();
  bool Notify;
  {
    // Taking the lock orders this call after any waiter's evaluation of its
    // condition, so a waiter either sees the new state or gets the wake-up.
    TMonitorGuard Guard(S.Mutex);
    Notify = S.Waiters > 0;
  }
  if (Notify) S.Mutex.NotifyAll();
}

}  // namespace simplethreads::platform
