// SPDX-License-Identifier: MIT
/// \class simplethreads::platform::TEvent
/// A manual-reset event.
///
/// Once set it stays signalled, releasing every waiter, until ResetEvent. Any
/// thread may call any operation. The owner must not destroy it while another
/// thread is inside one of its operations.
///
/// \par Memory ordering
/// What a thread did before SetEvent is visible to a thread whose WaitFor
/// returned wrSignaled because of that set.
///
/// On Windows it is the kernel's event object; elsewhere one atomic word that
/// waiters sleep on (the kernel's futex on Linux, a mutex and a condition
/// variable on other systems).
#pragma once

#include "simplethreads/platform/Cxx20.h"

#include "simplethreads/platform/Export.h"

#include <cstdint>

#if !defined(_WIN32)
#include <atomic>
#endif

namespace simplethreads::platform {

/// A time-out that never expires (TEvent::WaitFor).
inline constexpr std::uint32_t INFINITE_WAIT = 0xFFFFFFFFu;

/// How a wait ended.
enum class TWaitResult {
  wrSignaled,   ///< the event was signalled
  wrTimeout,    ///< the time-out passed first
  wrAbandoned,  ///< the object was abandoned (Windows only)
  wrError       ///< the system call failed
};
/// The state a TEvent starts in.
enum class TEventState {
  Signaled,    ///< signalled from the start
  NotSignaled  ///< not signalled until SetEvent
};

class SIMPLETHREADS_PLATFORM_API TEvent {
 public:
  /// An event in state Initial.
  explicit TEvent(TEventState Initial = TEventState::NotSignaled);
  ~TEvent();
  TEvent(const TEvent&) = delete;
  TEvent& operator=(const TEvent&) = delete;

  /// Waits until the event is signalled or TimeoutMs milliseconds have passed.
  /// 0 only polls; INFINITE_WAIT never times out.
  TWaitResult WaitFor(std::uint32_t TimeoutMs);
  /// Signals the event: every waiter, present and future, is released until ResetEvent.
  void SetEvent();
  /// Clears the signal: later waits block until the next SetEvent.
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
