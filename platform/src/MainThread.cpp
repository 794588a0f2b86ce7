#include "platform/MainThread.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace platform {
namespace {

// One call waiting for the main thread. It lives on the caller's stack; the
// caller leaves Synchronize only after Complete, which is the main thread's
// last touch of it.
struct TSyncRequest {
  const std::function<void()>* Job;
  std::exception_ptr Error;  // written by the main thread before Complete
  std::mutex Mutex;
  std::condition_variable Cond;
  bool Done = false;  // guarded by Mutex

  void Run() noexcept {
    try {
      (*Job)();
    } catch (...) {
      Error = std::current_exception();
    }
    // Notify with the lock held: the caller cannot observe Done, return and
    // destroy this request before the notification has been made.
    std::lock_guard<std::mutex> Guard(Mutex);
    Done = true;
    Cond.notify_one();
  }

  void Wait() {
    std::unique_lock<std::mutex> Guard(Mutex);
    Cond.wait(Guard, [this] { return Done; });
  }
};

struct TSyncState {
  std::atomic<std::thread::id> MainThread{};
  std::mutex Mutex;
  // Signalled when a job is queued and by NotifyMainThread.
  std::condition_variable Cond;
  std::deque<TSyncRequest*> Queue;  // guarded by Mutex
  std::function<void()> WakeHook;   // guarded by Mutex
  // True from the moment the hook has sent a wake-up until the main thread
  // finds the queue empty. Queuers skip the hook while it is set: the main
  // thread is already on its way. Always false while there is no hook.
  bool WakePending = false;  // guarded by Mutex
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
TSyncRequest* TakeFirst(TSyncState& S) {
  if (S.Queue.empty()) {
    S.WakePending = false;
    return nullptr;
  }
  TSyncRequest* Request = S.Queue.front();
  S.Queue.pop_front();
  return Request;
}

}  // namespace

void SetMainThread() { State().MainThread.store(std::this_thread::get_id()); }

bool IsMainThread() { return State().MainThread.load() == std::this_thread::get_id(); }

void Synchronize(const std::function<void()>& Job) {
  TSyncState& S = State();
  if (IsMainThread()) {
    Job();
    return;
  }
  if (S.MainThread.load() == std::thread::id())
    throw std::logic_error("Synchronize: no main thread has been set");

  TSyncRequest Request;
  Request.Job = &Job;
  {
    std::lock_guard<std::mutex> Guard(S.Mutex);
    S.Queue.push_back(&Request);
    if (!S.WakePending && S.WakeHook) {
      S.WakePending = true;
      S.WakeHook();
    }
  }
  S.Cond.notify_all();
  Request.Wait();
  if (Request.Error) std::rethrow_exception(Request.Error);
}

void SetMainThreadWakeHook(std::function<void()> Hook) {
  RequireMainThread("SetMainThreadWakeHook");
  TSyncState& S = State();
  std::lock_guard<std::mutex> Guard(S.Mutex);
  S.WakeHook = std::move(Hook);
  // Whatever was pending belonged to the old hook (or to none).
  S.WakePending = S.WakeHook && !S.Queue.empty();
  if (S.WakePending) S.WakeHook();
}

bool CheckSynchronize(std::uint32_t TimeoutMs) {
  RequireMainThread("CheckSynchronize");
  TSyncState& S = State();
  std::size_t Budget;
  {
    std::unique_lock<std::mutex> Guard(S.Mutex);
    if (S.Queue.empty() && TimeoutMs > 0) {
      S.Cond.wait_for(Guard, std::chrono::milliseconds(TimeoutMs),
                      [&S] { return !S.Queue.empty(); });
    }
    Budget = S.Queue.size();
    if (Budget == 0) {
      S.WakePending = false;
      return false;
    }
  }
  bool Ran = false;
  for (; Budget > 0; --Budget) {
    TSyncRequest* Request;
    {
      std::lock_guard<std::mutex> Guard(S.Mutex);
      Request = TakeFirst(S);
    }
    if (!Request) return Ran;  // a nested pump ran the rest
    Request->Run();
    Ran = true;
  }
  std::lock_guard<std::mutex> Guard(S.Mutex);
  if (S.Queue.empty()) {
    S.WakePending = false;
  } else if (S.WakeHook) {
    S.WakeHook();  // WakePending stays set: the loop will come back for the rest
  }
  return Ran;
}

void PumpUntil(const std::function<bool()>& Done) {
  TSyncState& S = State();
  std::unique_lock<std::mutex> Guard(S.Mutex);
  if (!IsMainThread()) {
    S.Cond.wait(Guard, Done);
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
    S.Cond.wait(Guard);
  }
}

std::size_t QueuedMainThreadCalls() {
  TSyncState& S = State();
  std::lock_guard<std::mutex> Guard(S.Mutex);
  return S.Queue.size();
}

void NotifyMainThread() {
  TSyncState& S = State();
  {
    // Taking the lock orders this call after any waiter's evaluation of its
    // condition, so a waiter either sees the new state or gets the wake-up.
    std::lock_guard<std::mutex> Guard(S.Mutex);
  }
  S.Cond.notify_all();
}

}  // namespace platform
