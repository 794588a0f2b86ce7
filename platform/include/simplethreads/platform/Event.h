// TEvent: a manual-reset event.
//
// Once set it stays signalled, releasing every waiter, until ResetEvent. Any
// thread may call any operation. The owner must not destroy it while another
// thread is inside one of its operations.
//
// Memory ordering: what a thread did before SetEvent is visible to a thread
// whose WaitFor returned wrSignaled because of that set.
//
// On Windows it is the kernel's event object; elsewhere one atomic word that
// waiters sleep on (the kernel's futex on Linux, a mutex and a condition
// variable on other systems).
#pragma once

#include "simplethreads/platform/Export.h"

#include <cstdint>

#if !defined(_WIN32)
#include <atomic>
#endif

namespace simplethreads::platform {

// A time-out that never expires.
inline constexpr std::uint32_t INFINITE_WAIT = 0xFFFFFFFFu;

enum class TWaitResult { wrSignaled, wrTimeout, wrAbandoned, wrError };
enum class TEventState { Signaled, NotSignaled };

class SIMPLETHREADS_PLATFORM_API TEvent {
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
#else
  // Clear, Signaled, or Waiting (not signalled, and a thread is or is about to
  // be blocked on the word). Waiters sleep on the word; setting the event
  // wakes them only when the state was Waiting. Atomic: any thread, no lock.
  enum : std::uint32_t { Clear = 0, Signaled = 1, Waiting = 2 };
  std::atomic<std::uint32_t> FState;
#endif
};

}  // namespace simplethreads::platform
