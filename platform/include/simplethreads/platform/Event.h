// TEvent: a manual-reset event.
//
// Once set it stays signalled, releasing every waiter, until ResetEvent. Any
// thread may call any operation. The owner must not destroy it while another
// thread is inside one of its operations.
//
// Memory ordering: what a thread did before SetEvent is visible to a thread
// whose WaitFor returned wrSignaled because of that set.
#pragma once

#include <cstdint>

#if defined(__linux__)
#include <atomic>
#elif !defined(_WIN32)
#include <condition_variable>
#include <mutex>
#endif

namespace simplethreads::platform {

// A time-out that never expires.
inline constexpr std::uint32_t INFINITE_WAIT = 0xFFFFFFFFu;

enum class TWaitResult { wrSignaled, wrTimeout, wrAbandoned, wrError };
enum class TEventState { Signaled, NotSignaled };

class TEvent {
 public:
  explicit TEvent(TEventState Initial = TEventState::NotSignaled);
  ~TEvent();
  TEvent(const TEvent&) = delete;
  TEvent& operator=(const TEvent&) = delete;

  // Waits until the event is signalled or TimeoutMs milliseconds have passed.
  // 0 only polls; INFINITE_WAIT never times out.
  TWaitResult WaitFor(std::uint32_t TimeoutMs);
  void SetEvent();
  void ResetEvent();

 private:
#if defined(_WIN32)
  void* FHandle;  // the kernel event object
#elif defined(__linux__)
  // Clear, Signaled, or Waiting (not signalled, and a thread is or is about to
  // be blocked on the word). Waiters block on it with a futex; setting the
  // event makes a system call only when the state was Waiting.
  enum : std::uint32_t { Clear = 0, Signaled = 1, Waiting = 2 };
  std::atomic<std::uint32_t> FState;
#else
  std::mutex FMutex;
  std::condition_variable FCond;
  bool FSignaled;    // guarded by FMutex
  int FWaiters = 0;  // guarded by FMutex: threads blocked in WaitFor
#endif
};

}  // namespace simplethreads::platform
