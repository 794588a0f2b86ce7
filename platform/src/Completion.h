// SPDX-License-Identifier: MIT
// TCompletion: a caller's wait for the main thread's answer to one call.
//
// The caller (the thread that made the call) waits; the main thread completes
// it, once. The caller first polls for a while, if asked to (the main thread
// is often awake and answers within microseconds), then sleeps; the main
// thread makes a wake-up only if the caller does sleep.
//
// Lifetime: it lives on the caller's stack, and the caller returns (and
// destroys it) as soon as it sees it completed, perhaps while Complete is
// still running. That is safe: Complete's last touch of the object is the
// change of its state, and the wake-up that follows uses only the state's
// address (WaitWord.h).
//
// Memory ordering: what the main thread did before Complete is visible to the
// caller once Wait has returned or IsDone has returned true. Nothing flows the
// other way: the main thread reads nothing the caller wrote after the call
// was queued.
//
// The code is TBasicCompletion, a template over the synchronisation it uses
// (SystemSync.h), so that the memory-model checker (model/relacy/) runs this
// very code; TCompletion is its instantiation for the system.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

#include "SystemSync.h"

namespace simplethreads::platform::detail {

template <class TSync>
class TBasicCompletion {
 public:
  // Any thread: whether it is completed.
  bool IsDone() const noexcept {
    // Acquire: pairs with Complete's release, for a caller that leaves on
    // seeing Done.
    return FState.load(std::memory_order_acquire) == Done;
  }

  // Main thread, once: completes it and wakes the caller if it sleeps.
  // Modelled by model/dispatcher.pml, process Main (syncDone = true in execute): change both.
  void Complete() noexcept {
    // Release: the call's effects come before Done, for the caller's acquire
    // (IsDone, or Sleep's compare-exchange failing on Done, or its re-check).
    // No acquire: the caller publishes nothing with its mark of Sleeping, and
    // the exchange, a read-modify-write, reads the latest state whatever its
    // order, so it never misses a mark made before it.
    // Once the state is Done the caller may return and destroy this object;
    // the wake-up only uses the state's address, which is harmless then.
    if (FState.exchange(Done, std::memory_order_release) == Sleeping) TSync::WakeOne(&FState);
  }

  // The caller, once: returns when it is completed. Polls for up to Poll
  // first (not at all when Poll is zero), then sleeps.
  // Modelled by model/dispatcher.pml, process Dispatcher (the wait for syncDone): change both.
  void Wait(std::chrono::nanoseconds Poll) {
    if (Poll > std::chrono::nanoseconds::zero() &&
        TSync::SpinUntil([this] { return IsDone(); }, Poll)) {
      return;
    }
    Sleep();
  }

 private:
  static constexpr std::uint32_t Pending = 0;
  static constexpr std::uint32_t Done = 1;
  static constexpr std::uint32_t Sleeping = 2;  // pending, and the caller sleeps on FState

  void Sleep() {
    std::uint32_t Seen = Pending;
    // Acquire on failure: a caller that finds Done here returns at once, so
    // this read pairs with Complete's release. On success nothing is read
    // that needs ordering (the state was Pending, and the loop below acquires
    // Done again); acquire there too, as a success order weaker than the
    // failure order is refused before C++17.
    if (!FState.compare_exchange_strong(Seen, Sleeping, std::memory_order_acquire,
                                        std::memory_order_acquire) &&
        Seen == Done) {
      return;
    }
    // Acquire: pairs with Complete's release.
    while (FState.load(std::memory_order_acquire) != Done) TSync::WaitWhileEqual(FState, Sleeping);
  }

  // Pending, Done or Sleeping. Pending to Sleeping by the caller only;
  // to Done by the main thread only, once.
  typename TSync::template TAtomic<std::uint32_t> FState{Pending};
};

// The completion of one main-thread call (see this header).
class TCompletion : public TBasicCompletion<TSystemSync> {};

}  // namespace simplethreads::platform::detail
