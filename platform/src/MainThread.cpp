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

namespace platform {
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
  const std::function<void()>* Job;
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
      (*Job)();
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
  // The current length of the poll for an announced next call. Main thread only.
  std::chrono::nanoseconds FollowSpin = FollowSpinMax;
  // The hand-over slot: while the main thread polls for an announced next
  // call, a caller may put its request here instead of in Queue, and the main
  // thread takes it without either side taking Mutex or calling the hook.
  // Closed() while the main thread is not polling for it; null while it is
  // (open); otherwise the request handed over. Only the main thread opens and
  // closes it (it closes it with an exchange, so a request that arrived meanwhile
  // is seen and run); a caller only moves it from null to its request (a
  // compare-exchange, which fails once the slot is closed: that caller queues
  // as usual). On a line of its own: the two threads pass it to and fro.
  alignas(64) std::atomic<TSyncRequest*> Slot;
  TSyncState();
};

// The mark of a closed slot: an address no caller's request can have.
TSyncRequest* Closed() {
  static TSyncRequest Mark;
  return &Mark;
}

TSyncState::TSyncState() : Slot(Closed()) {}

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

}  // namespace

void SetMainThread() { State().MainThread.store(std::this_thread::get_id()); }

bool IsMainThread() { return State().MainThread.load() == std::this_thread::get_id(); }

void Synchronize(const std::function<void()>& Job) { Synchronize(Job, false); }

void Synchronize(const std::function<void()>& Job, bool AnotherFollows) {
  TSyncState& S = State();
  if (IsMainThread()) {
    Job();
    return;
  }
  if (S.MainThread.load() == std::thread::id())
    throw std::logic_error("Synchronize: no main thread has been set");

  TSyncRequest Request;
  Request.Job = &Job;
  Request.AnotherFollows = AnotherFollows;
  // The main thread polls for this call: hand it over through the slot. The
  // main thread is awake and answers within microseconds, so the caller polls.
  TSyncRequest* Open = nullptr;
  if (S.Slot.load(std::memory_order_relaxed) == nullptr &&
      S.Slot.compare_exchange_strong(Open, &Request, std::memory_order_acq_rel,
                                     std::memory_order_relaxed)) {
    Request.Wait(true);
    if (Request.Error) std::rethrow_exception(Request.Error);
    return;
  }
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
  S.Serving.store(true, std::memory_order_relaxed);
  struct TServing {
    TSyncState& S;
    ~TServing() { S.Serving.store(false, std::memory_order_relaxed); }
  } ServingScope{S};
  const auto PassEnd = std::chrono::steady_clock::now() + PassBudget;
  bool Ran = false;
  bool Follows = false;  // the call run last announced another
  bool OutOfTime = false;
  for (;;) {
    TSyncRequest* Request = nullptr;  // handed over through the slot
    if (Budget > 0) {
      --Budget;
    } else {
      if (!Follows) break;
      const auto Now = std::chrono::steady_clock::now();
      if (Now >= PassEnd) {
        OutOfTime = true;
        break;
      }
      const auto Limit = std::min<std::chrono::nanoseconds>(S.FollowSpin, PassEnd - Now);
      // Open while polling, closed again before anything else: a caller that
      // filled it in the meantime is served here, one that comes later queues.
      S.Slot.store(nullptr, std::memory_order_release);
      const bool Came = detail::SpinUntil(
          [&] { return S.Slot.load(std::memory_order_acquire) != nullptr || CallQueued(); }, Limit,
          false);
      Request = S.Slot.exchange(Closed(), std::memory_order_acq_rel);
      S.FollowSpin = Came ? std::min(S.FollowSpin * 2, FollowSpinMax)
                          : std::max(S.FollowSpin / 2, FollowSpinMin);
      if (!Came && !Request) break;
    }
    if (!Request) {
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

}  // namespace platform
