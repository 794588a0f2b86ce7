// SPDX-License-Identifier: MIT
/// \file
/// TCriticalSection: a non-recursive lock with Enter and Leave.
///
/// Any thread may use it. Entering it twice from one thread deadlocks; no caller
/// needs re-entry. It must be left by the thread that entered it, and must not be
/// destroyed while held. TLockGuard enters it for one scope and leaves it on
/// every path out of that scope.
///
/// A lock found taken is polled for a few microseconds before the thread
/// sleeps on it (at once with one processor): every holder keeps it for a
/// handful of list operations, so a sleep and a wake-up would cost more than
/// the wait. Leaving makes a system call only when a thread sleeps on it.
#pragma once

#include "simplethreads/platform/Cxx20.h"

#include <atomic>
#include <cstdint>

#include "simplethreads/platform/Export.h"
#include "simplethreads/platform/ThreadAnnotations.h"

namespace simplethreads::platform {

/// A non-recursive lock, polled before the thread sleeps on it (see this header).
class SIMPLETHREADS_PLATFORM_API SIMPLE_CAPABILITY("mutex") TCriticalSection {
 public:
  /// A lock nobody holds.
  TCriticalSection() = default;
  TCriticalSection(const TCriticalSection&) = delete;
  TCriticalSection& operator=(const TCriticalSection&) = delete;

  /// Takes the lock, waiting while another thread holds it. Never twice from one thread.
  // Enter, Leave and EnterContended are copied by model/relacy/lock.cpp: change both.
  void Enter() SIMPLE_ACQUIRE() {
    std::uint32_t Seen = Free;
    if (!FState.compare_exchange_strong(Seen, Held, std::memory_order_acquire,
                                        std::memory_order_relaxed)) {
      EnterContended();
    }
  }
  /// Releases the lock; only by the thread that entered it.
  void Leave() SIMPLE_RELEASE() {
    // After the exchange another thread may take the lock and destroy it; the
    // wake-up uses only the word's address, which is harmless then.
    if (FState.exchange(Free, std::memory_order_release) == Sleepers) WakeSleeper();
  }

 private:
  // Free; Held, with no thread asleep on it; Sleepers, held with a thread
  // asleep on it (or about to be), so that leaving wakes one.
  static constexpr std::uint32_t Free = 0;
  static constexpr std::uint32_t Held = 1;
  static constexpr std::uint32_t Sleepers = 2;

  void EnterContended();
  void WakeSleeper() noexcept;

  std::atomic<std::uint32_t> FState{Free};
};

/// Holds a TCriticalSection for one scope: enters it on construction, leaves it on every path out.
class SIMPLE_SCOPED_CAPABILITY TLockGuard {
 public:
  /// Enters Lock; the guard must not outlive it.
  explicit TLockGuard(TCriticalSection& Lock) SIMPLE_ACQUIRE(Lock) : FLock(Lock) { FLock.Enter(); }
  ~TLockGuard() SIMPLE_RELEASE() { FLock.Leave(); }
  TLockGuard(const TLockGuard&) = delete;
  TLockGuard& operator=(const TLockGuard&) = delete;

 private:
  TCriticalSection& FLock;
};

}  // namespace simplethreads::platform
