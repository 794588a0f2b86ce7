// SPDX-License-Identifier: MIT
/// \file
/// TCriticalSection: a non-recursive lock with Enter and Leave.
///
/// Any thread may use it. Entering it twice from one thread deadlocks; no caller
/// needs re-entry. It must be left by the thread that entered it, and must not be
/// destroyed while held. TLockGuard enters it for one scope and leaves it on
/// every path out of that scope.
///
/// A lock found taken is polled briefly (a few microseconds, with the
/// processor's pause instruction) before the thread sleeps on it: every holder
/// here keeps it for a handful of list operations, so a sleep and a wake-up
/// would cost far more than the wait. With one processor it sleeps at once.
#pragma once

#include <mutex>

#include "simplethreads/platform/Export.h"
#include "simplethreads/platform/ThreadAnnotations.h"

namespace simplethreads::platform {

/// A non-recursive lock, polled briefly before the thread sleeps on it (see this header).
class SIMPLETHREADS_PLATFORM_API SIMPLE_CAPABILITY("mutex") TCriticalSection {
 public:
  /// A lock nobody holds.
  TCriticalSection() = default;
  TCriticalSection(const TCriticalSection&) = delete;
  TCriticalSection& operator=(const TCriticalSection&) = delete;

  /// Takes the lock, waiting while another thread holds it. Never twice from one thread.
  void Enter() SIMPLE_ACQUIRE() {
    if (!FMutex.try_lock()) EnterContended();
  }
  /// Releases the lock; only by the thread that entered it.
  void Leave() SIMPLE_RELEASE() { FMutex.unlock(); }

 private:
  void EnterContended();

  std::mutex FMutex;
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
