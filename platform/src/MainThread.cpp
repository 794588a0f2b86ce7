#include "simplethreads/platform/MainThread.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

#include "Spin.h"

namespace simplethreads::platform {
namespace {

// How long a caller polls for its answer before it sleeps. It polls while the
// main thread is serving calls (it is awake and answers within microseconds)
// and when it has announced another call; a lone call that finds the main
// thread in its event loop sleeps at once, since a poll would last the main
// thread's whole wake-up.
constexpr std::chrono::microseconds CallerSpin{50};
// How long the main thread, having run a call whose caller announced another,
// polls for that next call before it goes back to its event loop: between
// the bounds, halved after a poll that found nothing, doubled after one that
// paid. Back to back the next call comes within a microsecond or two.
constexpr std::chrono::nanoseconds FollowSpinMin{2000};
constexpr std::chrono::nanoseconds FollowSpinMax{20000};
// The most time one pass of CheckSynchronize spends on calls that follow
// each other; then it returns to the event loop, so that input, painting and
// timers go first, and the loop comes back for the rest.
constexpr std::chrono::microseconds PassBudget{500};
// How long the main thread, woken by ExpectMainThreadCall, polls for the call
// it announced: the announcing thread has just woken the caller, and a
// thread's wake-up takes tens of microseconds, a few hundred at worst.
constexpr std::chrono::microseconds ExpectedCallSpin{250};

// One call waiting for the main thread. It lives on the caller's stack, and
// the caller leaves Synchronize as soon as it sees the call completed: the
// completion is the main thread's last touch of the request, and must stay
// safe if the request is destroyed while it finishes.
//
// Run on the main thread, Wait on the caller. The caller first polls for a
// short while (the main thread is often awake and answers at once), then
// sleeps; the main thread wakes it only if it does sleep.
struct TSyncRequest {
  void (*Call)(void*);
  void* Data;
  // The caller queues another call as soon as this one returns.
  bool AnotherFollows = false;
  // Written by the main thread before the completion, read by the caller
  // after it has seen the completion.
  std::exception_ptr Error;
#if defined(__linux__)
  static constexpr std::uint32_t Pending = 0;
  static constexpr std::uint32_t Done = 1;
  static constexpr std::uint32_t Sleeping = 2;  // pending, and the caller sleeps on State
  std::atomic<std::uint32_t> State{Pending};

  bool IsDone() const { return State.load(std::memory_order_acquire) == Done; }

  void Complete() noexcept {
    // Once State is Done the caller may return and destroy the request; the
    // wake-up only uses State's address, which is harmless then.
    if (State.exchange(Done, std::memory_order_acq_rel) == Sleeping) detail::WakeWord(&State, 1);
  }

  void Sleep() {
    std::uint32_t Seen = Pending;
    if (!State.compare_exchange_strong(Seen, Sleeping, std::memory_order_acq_rel,
                                       std::memory_order_acquire) &&
        Seen == Done) {
      return;
    }
    while (State.load(std::memory_order_acquire) != Done) detail::WaitOnWord(State, Sleeping);
  }
#else
  std::mutex Mutex;
  std::condition_variable Cond;
  std::atomic<bool> Finished{false};  // written under Mutex; polled without it

  bool IsDone() const { return Finished.load(std::memory_order_acquire); }

  void Complete() noexcept {
    // Notified with the lock held, and the caller takes the lock before it
    // returns, so the request outlives this call.
    std::lock_guard<std::mutex> Guard(Mutex);
    Finished.store(true, std::memory_order_release);
    Cond.notify_one();
  }

  void Sleep() {
    std::unique_lock<std::mutex> Guard(Mutex);
    Cond.wait(Guard, [this] { return IsDone(); });
  }
#endif

  void Run() noexcept {
    try {
      Call(Data);
    } catch (...) {
      Error = std::current_exception();
    }
    Complete();
  }

  // Spin: whether the main thread was serving calls when this one was queued.
  void Wait(bool Spin) {
#if defined(__linux__)
    if (Spin && detail::SpinUntil([this] { return IsDone(); }, CallerSpin, false)) return;
#else
    // The completion holds the lock while it notifies: Sleep takes it before
    // returning, so the request outlives Complete even after a poll saw it done.
    if (Spin) detail::SpinUntil([this] { return IsDone(); }, CallerSpin, false);
#endif
    Sleep();
  }
};

// The hand-over slot: while the main thread polls for an announced next call,
// a caller hands its call over here instead of through the locked queue, and
// the main thread answers here too. The state word and the call share one
// line, so a hand-over costs the two threads one line passed each way.
//
// Word: the phase in the low bits, the ticket (one per call handed over)
// above. Only the main thread opens the slot, closes an open one, and
// completes a call (advancing the ticket, which tells its caller it is done);
// a caller claims an open slot with a compare-exchange, writes the call, then
// marks it filled, and may mark a filled call of its own as sleeping. Between
// claim and fill the main thread waits for the fill: the caller is between
// two stores.
struct alignas(64) THandOver {
  static constexpr std::uint32_t Closed = 0;
  static constexpr std::uint32_t Open = 1;
  static constexpr std::uint32_t Claimed = 2;
  static constexpr std::uint32_t Filled = 3;
  static constexpr std::uint32_t Sleeping = 4;  // filled, and the caller sleeps
  static constexpr std::uint32_t PhaseBits = 3;
  static std::uint32_t Phase(std::uint32_t W) { return W & ((1u << PhaseBits) - 1); }
  static std::uint32_t Ticket(std::uint32_t W) { return W >> PhaseBits; }
  static std::uint32_t Make(std::uint32_t Ticket, std::uint32_t Phase) {
    return (Ticket << PhaseBits) | Phase;  // unsigned: the ticket wraps harmlessly
  }

  std::atomic<std::uint32_t> Word{Closed};
  // The call: written by the caller that claimed the slot, before it marks it
  // filled; read by the main thread after it has seen it filled.
  void (*Call)(void*) = nullptr;
  void* Data = nullptr;
  bool AnotherFollows = false;
  std::exception_ptr* Error = nullptr;  // the caller's; the main thread writes it on a throw
  // Main thread only: the ticket of the next call to be handed over.
  std::uint32_t Next = 0;
  // The calls run that were handed over here: written by the main thread
  // only, read by anyone (a diagnostic).
  std::atomic<std::size_t> Served{0};
  // A caller that sleeps waits here; the main thread notifies only when the
  // call it completed was marked sleeping.
  std::mutex SleepMutex;
  std::condition_variable SleepCond;
};

struct TSyncState {
  std::atomic<std::thread::id> MainThread{};
  std::mutex Mutex;
  // Signalled when a job is queued and by NotifyMainThread.
  std::condition_variable Cond;
  std::deque<TSyncRequest*> Queue;  // guarded by Mutex
  // Queue.size(), written under Mutex; read without it by the main thread's
  // poll for the next call.
  // On a line of its own: the main thread polls it while callers write the
  // queue.
  alignas(64) std::atomic<std::size_t> Queued{0};
  int Waiters = 0;                 // guarded by Mutex: threads blocked on Cond
  std::function<void()> WakeHook;  // guarded by Mutex
  // True from the moment the hook has sent a wake-up until the main thread
  // finds the queue empty. Queuers skip the hook while it is set: the main
  // thread is already on its way. Always false while there is no hook.
  bool WakePending = false;  // guarded by Mutex
  // Set by ExpectMainThreadCall when it called the hook; cleared by the next
  // CheckSynchronize (which then polls for the announced call if nothing is
  // queued yet) or as soon as any pump takes a call off the queue.
  bool CallExpected = false;  // guarded by Mutex
  // True while the main thread runs calls in CheckSynchronize (written by the
  // main thread only; a hint for callers, who poll for their answer then).
  alignas(64) std::atomic<bool> Serving{false};
  // Main thread only: the passes of CheckSynchronize running, nested ones
  // included.
  int Passes = 0;
  // The current length of the poll for an announced next call. Main thread only.
  std::chrono::nanoseconds FollowSpin = FollowSpinMax;
  // Open only while the main thread polls for an announced next call; a
  // caller that finds it closed queues as usual.
  THandOver Slot;
};

TSyncState& State() {
  static TSyncState Instance;
  return Instance;
}

void RequireMainThread(const char* What) {
  if (!IsMainThread())
    throw std::logic_error(std::string(What) + " must be called on the main thread");
}

// Takes the first queued request, or null when the queue is empty (and then
// clears WakePending, so that the next queuer wakes the main thread again).
// A call taken is the one any announcement was about, so it clears
// CallExpected too: no later pass polls for it.
TSyncRequest* TakeFirst(TSyncState& S) {
  if (S.Queue.empty()) {
    S.WakePending = false;
    return nullptr;
  }
  TSyncRequest* Request = S.Queue.front();
  S.Queue.pop_front();
  S.Queued.store(S.Queue.size(), std::memory_order_relaxed);
  S.CallExpected = false;
  return Request;
}

// Calls the hook with WakePending set. A hook that throws sent no wake-up, so
// nothing is left pending: the next queuer calls it again.
void CallWakeHook(TSyncState& S) {
  try {
    S.WakeHook();
  } catch (...) {
    S.WakePending = false;
    S.CallExpected = false;
    throw;
  }
}

// A caller's hand-over through the slot. Returns false, having done nothing,
// when the slot is not open or another caller claimed it first; otherwise
// returns once the main thread has run the call (rethrowing what it threw).
bool HandOver(THandOver& H, void (*Call)(void*), void* Data, bool AnotherFollows) {
  std::uint32_t W = H.Word.load(std::memory_order_relaxed);
  if (THandOver::Phase(W) != THandOver::Open) return false;
  const std::uint32_t Ticket = THandOver::Ticket(W);
  // Acquire: the main thread's reads of the call before come before this
  // caller's writes of its own.
  if (!H.Word.compare_exchange_strong(W, THandOver::Make(Ticket, THandOver::Claimed),
                                      std::memory_order_acquire, std::memory_order_relaxed)) {
    return false;
  }
  std::exception_ptr Error;
  H.Call = Call;
  H.Data = Data;
  H.AnotherFollows = AnotherFollows;
  H.Error = &Error;
  H.Word.store(THandOver::Make(Ticket, THandOver::Filled), std::memory_order_release);
  // The main thread is polling and answers within microseconds; a call that
  // runs longer puts the caller to sleep.
  auto Done = [&H, Ticket] {
    return THandOver::Ticket(H.Word.load(std::memory_order_acquire)) != Ticket;
  };
  if (!detail::SpinUntil(Done, CallerSpin, false)) {
    std::unique_lock<std::mutex> Guard(H.SleepMutex);
    std::uint32_t Seen = THandOver::Make(Ticket, THandOver::Filled);
    // Fails once the call is complete (the ticket has moved on), and in
    // theory when a caller that stalled for a whole wrap of the ticket marked
    // it sleeping first: the wait below judges by the ticket either way.
    H.Word.compare_exchange_strong(Seen, THandOver::Make(Ticket, THandOver::Sleeping),
                                   std::memory_order_acq_rel, std::memory_order_acquire);
    H.SleepCond.wait(Guard, Done);
  }
  if (Error) std::rethrow_exception(Error);
  return true;
}

// Main thread: opens the slot for the next call.
void OpenSlot(THandOver& H) {
  // Release: this thread's reads of the call before come before the next
  // caller's writes.
  H.Word.store(THandOver::Make(H.Next, THandOver::Open), std::memory_order_release);
}

// Main thread: closes the slot after a poll. Returns whether a call was
// handed over meanwhile; it is then filled and waits to be run.
bool CloseSlot(THandOver& H) {
  // A slot no longer open stays claimed until its call completes: only an
  // open one needs the compare-exchange (which would take the line from the
  // caller once more).
  std::uint32_t W = H.Word.load(std::memory_order_acquire);
  if (THandOver::Phase(W) == THandOver::Open &&
      H.Word.compare_exchange_strong(W, THandOver::Make(H.Next, THandOver::Closed),
                                     std::memory_order_acquire)) {
    return false;
  }
  // Claimed: the caller is between its two stores. Unless it was preempted
  // there: then it needs a processor, this one perhaps, and a caller of lower
  // priority may need this thread to sleep, not only to yield.
  for (int Polls = 0; THandOver::Phase(W) == THandOver::Claimed; ++Polls) {
    if (Polls < 64) {
      detail::CpuRelax();
    } else if (Polls < 128) {
      std::this_thread::yield();
    } else {
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    W = H.Word.load(std::memory_order_acquire);
  }
  return true;
}

// Main thread: runs the call handed over. Returns its promise of another.
bool RunHandedOver(THandOver& H) {
  const bool Follows = H.AnotherFollows;
  H.Served.store(H.Served.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  try {
    H.Call(H.Data);
  } catch (...) {
    *H.Error = std::current_exception();
  }
  return Follows;
}

// Main thread: completes the call handed over (the ticket moves on, and the
// caller may leave), leaving the slot open for the next call if Reopen.
void CompleteHandedOver(THandOver& H, bool Reopen) {
  const std::uint32_t Next = ++H.Next;
  const std::uint32_t Before =
      H.Word.exchange(THandOver::Make(Next, Reopen ? THandOver::Open : THandOver::Closed),
                      std::memory_order_acq_rel);
  if (THandOver::Phase(Before) == THandOver::Sleeping) {
    // The caller marked the call sleeping under the lock and waits on the
    // condition under it: after this lock it is waiting, or sees the ticket.
    { std::lock_guard<std::mutex> Guard(H.SleepMutex); }
    H.SleepCond.notify_all();
  }
}

}  // namespace

void SetMainThread() { State().MainThread.store(std::this_thread::get_id()); }

bool IsMainThread() { return State().MainThread.load() == std::this_thread::get_id(); }

void Synchronize(const std::function<void()>& Job) { Synchronize(Job, false); }

void Synchronize(const std::function<void()>& Job, bool AnotherFollows) {
  Synchronize([](void* F) { (*static_cast<const std::function<void()>*>(F))(); },
              const_cast<std::function<void()>*>(&Job), AnotherFollows);
}

void Synchronize(void (*Call)(void*), void* Data, bool AnotherFollows) {
  TSyncState& S = State();
  if (IsMainThread()) {
    Call(Data);
    return;
  }
  if (S.MainThread.load() == std::thread::id())
    throw std::logic_error("Synchronize: no main thread has been set");

  // The main thread polls for this call: hand it over through the slot.
  if (HandOver(S.Slot, Call, Data, AnotherFollows)) return;

  TSyncRequest Request;
  Request.Call = Call;
  Request.Data = Data;
  Request.AnotherFollows = AnotherFollows;
  bool Notify;
  {
    detail::TSpinningGuard Guard(S.Mutex);
    S.Queue.push_back(&Request);
    if (!S.WakePending && S.WakeHook) {
      S.WakePending = true;
      try {
        CallWakeHook(S);
      } catch (...) {
        // Not queued after all: the request lives on this stack and is gone
        // once the exception leaves.
        S.Queue.pop_back();
        throw;
      }
    }
    // A pump blocked on Cond (a join, a timed CheckSynchronize) needs a
    // notification; with none blocked, a later one sees the queue under the lock.
    Notify = S.Waiters > 0;
    // Last, so that a main thread polling for it finds the lock about to be left.
    S.Queued.store(S.Queue.size(), std::memory_order_relaxed);
  }
  if (Notify) S.Cond.notify_all();
  // A caller with more calls to make polls even when the main thread is not
  // serving yet: a sleep here would make it late for the main thread's poll
  // for its next call, and then every call of the stream would cost two
  // wake-ups.
  Request.Wait(AnotherFollows || S.Serving.load(std::memory_order_relaxed));
  if (Request.Error) std::rethrow_exception(Request.Error);
}

void SetMainThreadWakeHook(std::function<void()> Hook) {
  RequireMainThread("SetMainThreadWakeHook");
  TSyncState& S = State();
  std::lock_guard<std::mutex> Guard(S.Mutex);
  S.WakeHook = std::move(Hook);
  // Whatever was pending or expected belonged to the old hook (or to none).
  S.CallExpected = false;
  S.WakePending = S.WakeHook && !S.Queue.empty();
  if (S.WakePending) CallWakeHook(S);
}

bool CheckSynchronize(std::uint32_t TimeoutMs) {
  RequireMainThread("CheckSynchronize");
  TSyncState& S = State();
  std::size_t Budget;
  bool Hooked;  // whether an event loop is behind the hook
  {
    std::unique_lock<std::mutex> Guard(S.Mutex);
    if (S.Queue.empty() && TimeoutMs > 0) {
      ++S.Waiters;
      S.Cond.wait_for(Guard, std::chrono::milliseconds(TimeoutMs),
                      [&S] { return !S.Queue.empty(); });
      --S.Waiters;
    }
    Budget = S.Queue.size();
    Hooked = static_cast<bool>(S.WakeHook);
    // Whether this pass was brought by ExpectMainThreadCall.
    const bool Expected = std::exchange(S.CallExpected, false) && Hooked;
    if (Budget == 0 && !Expected) {
      S.WakePending = false;
      return false;
    }
  }
  auto CallQueued = [&S] { return S.Queued.load(std::memory_order_relaxed) > 0; };
  // A pass brought by ExpectMainThreadCall found nothing yet: its call is on
  // the way, and it runs here once it arrives (the one call it announced),
  // instead of costing the event loop another pass.
  if (Budget == 0 && detail::SpinUntil(CallQueued, ExpectedCallSpin)) Budget = 1;
  // Runs what was queued when the pass began; then, as long as the call just
  // run announced another and the pass has time left, polls for that call and
  // runs it too: a caller that keeps calling is served without either thread
  // sleeping between calls. Calls nobody announced are left for the next pass.
  struct TServing {
    TSyncState& S;
    explicit TServing(TSyncState& State) : S(State) {
      if (++S.Passes == 1) S.Serving.store(true, std::memory_order_relaxed);
    }
    ~TServing() {
      if (--S.Passes == 0) S.Serving.store(false, std::memory_order_relaxed);
    }
  } ServingScope{S};
  // Only the outermost pass polls for announced calls: a pass nested in a
  // call (an event loop run inside it) may be running inside a call that the
  // slot still holds, so it leaves the slot alone.
  const bool Outermost = S.Passes == 1;
  const auto PassEnd = std::chrono::steady_clock::now() + PassBudget;
  THandOver& H = S.Slot;
  bool Ran = false;
  bool Follows = false;  // the call run last announced another
  bool OutOfTime = false;
  bool SlotOpen = false;  // left open by the completion of the call before
  for (;;) {
    if (Budget > 0) {
      --Budget;
    } else {
      if (!Follows || !Outermost) break;
      const auto Now = std::chrono::steady_clock::now();
      if (!SlotOpen) {
        if (Now >= PassEnd) {
          OutOfTime = true;
          break;
        }
        OpenSlot(H);
      }
      const auto Limit = std::clamp<std::chrono::nanoseconds>(
          PassEnd - Now, std::chrono::nanoseconds::zero(), S.FollowSpin);
      // Open while polling, closed again before anything else: a caller that
      // filled it in the meantime is served here, one that comes later queues.
      const bool Came = detail::SpinUntil(
          [&] {
            return THandOver::Phase(H.Word.load(std::memory_order_acquire)) != THandOver::Open ||
                   CallQueued();
          },
          Limit, false);
      const bool HandedOver = CloseSlot(H);
      SlotOpen = false;
      S.FollowSpin = Came ? std::min(S.FollowSpin * 2, FollowSpinMax)
                          : std::max(S.FollowSpin / 2, FollowSpinMin);
      if (HandedOver) {
        Follows = RunHandedOver(H);
        Ran = true;
        // With the next call promised and time left, the slot stays open:
        // the caller finds it so as soon as it sees this call complete.
        SlotOpen = Follows && std::chrono::steady_clock::now() < PassEnd;
        CompleteHandedOver(H, SlotOpen);
        continue;
      }
      if (!Came) break;
    }
    TSyncRequest* Request;
    {
      detail::TSpinningGuard Guard(S.Mutex);
      Request = TakeFirst(S);
    }
    if (!Request) return Ran;           // a nested pump ran the rest
    Follows = Request->AnotherFollows;  // read before Run: then the caller may leave
    Request->Run();
    Ran = true;
  }
  std::lock_guard<std::mutex> Guard(S.Mutex);
  // Out of time with the next call on its way: the loop is asked back now
  // (the wake-up stays pending, so the caller does not call the hook again).
  if (S.Queue.empty() && !(OutOfTime && Hooked)) {
    S.WakePending = false;
  } else if (S.WakeHook) {
    S.WakePending = true;
    CallWakeHook(S);  // WakePending stays set: the loop will come back for the rest
  }
  return Ran;
}

void ExpectMainThreadCall() noexcept {
  // With one processor the main thread's poll cannot overlap anything: the
  // hint would only add a pass of the event loop.
  if (!detail::SpinningPays()) return;
  TSyncState& S = State();
  std::lock_guard<std::mutex> Guard(S.Mutex);
  // A pending wake-up already brings a pass that will see the call.
  if (!S.WakeHook || S.WakePending) return;
  S.WakePending = true;
  S.CallExpected = true;
  try {
    CallWakeHook(S);
  } catch (...) {
    // Only a hint: without its wake-up, the call wakes the loop itself.
  }
}

void PumpUntil(const std::function<bool()>& Done) {
  TSyncState& S = State();
  std::unique_lock<std::mutex> Guard(S.Mutex);
  if (!IsMainThread()) {
    ++S.Waiters;
    S.Cond.wait(Guard, Done);
    --S.Waiters;
    return;
  }
  while (!Done()) {
    if (!S.Queue.empty()) {
      TSyncRequest* Request = TakeFirst(S);
      Guard.unlock();
      Request->Run();
      Guard.lock();
      continue;
    }
    ++S.Waiters;
    S.Cond.wait(Guard);
    --S.Waiters;
  }
}

std::size_t HandedOverMainThreadCalls() {
  return State().Slot.Served.load(std::memory_order_relaxed);
}

std::size_t QueuedMainThreadCalls() {
  TSyncState& S = State();
  std::lock_guard<std::mutex> Guard(S.Mutex);
  return S.Queue.size();
}

void NotifyMainThread() {
  TSyncState& S = State();
  bool Notify;
  {
    // Taking the lock orders this call after any waiter's evaluation of its
    // condition, so a waiter either sees the new state or gets the wake-up.
    std::lock_guard<std::mutex> Guard(S.Mutex);
    Notify = S.Waiters > 0;
  }
  if (Notify) S.Cond.notify_all();
}

}  // namespace simplethreads::platform
