// SPDX-License-Identifier: MIT
// TEvent on the wait word (WaitWord.h), for every system without an event
// object of its own: the kernel's futex on Linux, a mutex and a condition
// variable elsewhere. Windows has the kernel's event (win32/Event.cpp).
//
// The state is one word: Clear, Signaled, or Waiting (not signalled, and a
// thread is or is about to be blocked on the word). Polling, and waiting on
// an event already set, take no lock and make no system call; setting the
// event wakes only when the state was Waiting.
#include "simplethreads/platform/Event.h"

#include <chrono>

#include "WaitWord.h"

namespace simplethreads::platform {

TEvent::TEvent(TEventState Initial) : FState(Initial == TEventState::Signaled ? Signaled : Clear) {}

TEvent::~TEvent() = default;

// Modelled by model/slot.pml, process Worker (also Dispatcher, dispatcher.pml); copied by
// model/relacy/jobslot.cpp: change all three.
TWaitResult TEvent::WaitFor(std::uint32_t TimeoutMs) {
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
      detail::WaitWhileEqual(FState, Waiting);
      continue;
    }
    const auto Left = Deadline - std::chrono::steady_clock::now();
    if (Left <= std::chrono::nanoseconds::zero()) return TWaitResult::wrTimeout;
    detail::WaitWhileEqualFor(FState, Waiting, Left);
  }
}

// Modelled by model/slot.pml, wake() in Poster and Stopper (also dispatcher.pml); copied by
// model/relacy/jobslot.cpp: change all three.
void TEvent::SetEvent() {
  // After the exchange a waiter may return and its owner destroy the event;
  // the wake-up only uses the word's address, which is harmless then.
  if (FState.exchange(Signaled, std::memory_order_acq_rel) == Waiting) detail::WakeAll(&FState);
}

// Modelled by model/slot.pml, process Worker (also Dispatcher, dispatcher.pml); copied by
// model/relacy/jobslot.cpp: change all three.
void TEvent::ResetEvent() {
  // Only a signalled event changes: one that is clear, with or without
  // waiters, stays as it is.
  std::uint32_t Expected = Signaled;
  FState.compare_exchange_strong(Expected, Clear, std::memory_order_acq_rel,
                                 std::memory_order_relaxed);
}

}  // namespace simplethreads::platform
