#include "simplethreads/platform/Event.h"

#include <chrono>

#if defined(_WIN32)
#include <windows.h>
#endif

#if defined(__linux__)
#include <climits>

#include "Spin.h"
#endif

namespace simplethreads::platform {

#if defined(_WIN32)

TEvent::TEvent(TEventState Initial)
    : FHandle(::CreateEventW(nullptr, TRUE, Initial == TEventState::Signaled ? TRUE : FALSE,
                             nullptr)) {}

TEvent::~TEvent() {
  if (FHandle) ::CloseHandle(FHandle);
}

TWaitResult TEvent::WaitFor(std::uint32_t TimeoutMs) {
  if (!FHandle) return TWaitResult::wrError;
  switch (::WaitForSingleObject(FHandle, TimeoutMs == INFINITE_WAIT ? INFINITE : TimeoutMs)) {
    case WAIT_OBJECT_0:
      return TWaitResult::wrSignaled;
    case WAIT_TIMEOUT:
      return TWaitResult::wrTimeout;
    case WAIT_ABANDONED:
      return TWaitResult::wrAbandoned;
    default:
      return TWaitResult::wrError;
  }
}

void TEvent::SetEvent() {
  if (FHandle) ::SetEvent(FHandle);
}

void TEvent::ResetEvent() {
  if (FHandle) ::ResetEvent(FHandle);
}

#elif defined(__linux__)

TEvent::TEvent(TEventState Initial) : FState(Initial == TEventState::Signaled ? Signaled : Clear) {}

TEvent::~TEvent() = default;

TWaitResult TEvent::WaitFor(std::uint32_t TimeoutMs) {
  // Polling, and waiting on an event already set, take no lock and make no
  // system call.
  if (FState.load(std::memory_order_acquire) == Signaled) return TWaitResult::wrSignaled;
  if (TimeoutMs == 0) return TWaitResult::wrTimeout;
  const auto Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
  for (;;) {
    std::uint32_t State = FState.load(std::memory_order_acquire);
    if (State == Signaled) return TWaitResult::wrSignaled;
    // Announce the wait, so that SetEvent knows to wake; if the state moved
    // meanwhile, look again.
    if (State == Clear && !FState.compare_exchange_weak(State, Waiting, std::memory_order_acquire,
                                                        std::memory_order_acquire)) {
      continue;
    }
    if (TimeoutMs == INFINITE_WAIT) {
      detail::WaitOnWord(FState, Waiting);
      continue;
    }
    const auto Left = Deadline - std::chrono::steady_clock::now();
    if (Left <= std::chrono::nanoseconds::zero()) return TWaitResult::wrTimeout;
    detail::WaitOnWordFor(FState, Waiting, Left);
  }
}

void TEvent::SetEvent() {
  // After the exchange a waiter may return and its owner destroy the event;
  // the wake-up only uses the word's address, which is harmless then.
  if (FState.exchange(Signaled, std::memory_order_acq_rel) == Waiting) {
    detail::WakeWord(&FState, INT_MAX);
  }
}

void TEvent::ResetEvent() {
  // Only a signalled event changes: one that is clear, with or without
  // waiters, stays as it is.
  std::uint32_t Expected = Signaled;
  FState.compare_exchange_strong(Expected, Clear, std::memory_order_acq_rel,
                                 std::memory_order_relaxed);
}

#else

TEvent::TEvent(TEventState Initial) : FSignaled(Initial == TEventState::Signaled) {}

TEvent::~TEvent() = default;

TWaitResult TEvent::WaitFor(std::uint32_t TimeoutMs) {
  std::unique_lock<std::mutex> Guard(FMutex);
  if (FSignaled) return TWaitResult::wrSignaled;
  if (TimeoutMs == 0) return TWaitResult::wrTimeout;
  ++FWaiters;
  if (TimeoutMs == INFINITE_WAIT) {
    FCond.wait(Guard, [this] { return FSignaled; });
  } else {
    FCond.wait_for(Guard, std::chrono::milliseconds(TimeoutMs), [this] { return FSignaled; });
  }
  --FWaiters;
  return FSignaled ? TWaitResult::wrSignaled : TWaitResult::wrTimeout;
}

void TEvent::SetEvent() {
  std::lock_guard<std::mutex> Guard(FMutex);
  FSignaled = true;
  // Notified with the lock held, so that a waiter cannot return and let the
  // owner destroy the event before this call is done with it.
  if (FWaiters > 0) FCond.notify_all();
}

void TEvent::ResetEvent() {
  std::lock_guard<std::mutex> Guard(FMutex);
  FSignaled = false;
}

#endif

}  // namespace simplethreads::platform
