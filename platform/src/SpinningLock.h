// SPDX-License-Identifier: MIT
// Locks that are polled briefly before the thread sleeps on them, private to
// the platform's sources.
//
// The holders of these locks keep them for a few list operations, so a thread
// that found one taken and slept on it would pay a wake-up far longer than the
// wait. LockSpinning polls first, for LockSpinningPoll, and then sleeps on
// the lock; with one processor it sleeps at once. The poll is bounded by the
// clock, not by a count of pause instructions, whose length differs tenfold
// between processors (a yield on ARM is nearly free; a pause on some x86
// takes 30 ns or more), so that it lasts as long everywhere.
//
// TMutex is a std::mutex that clang's -Wthread-safety can check: fields
// marked SIMPLE_GUARDED_BY(M) may only be touched inside a TSpinningGuard or a
// TMutexGuard of M. Any thread may take it; it is not recursive, and must not
// be destroyed while held.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "Spin.h"
#include "simplethreads/platform/ThreadAnnotations.h"

namespace simplethreads::platform::detail {

// How long LockSpinning polls a taken lock: many times the few list
// operations a holder does, and short next to the wake-up that sleeping on
// the lock costs. No longer: with more threads pressing on the lock than there
// are processors, a longer poll keeps them all runnable and takes the
// processors from the holders.
inline constexpr std::chrono::microseconds LockSpinningPoll{5};

// Locks M, polling it briefly first when it is taken.
inline void LockSpinning(std::mutex& M) {
  // Each failed try is followed by a second pause, so that the pollers try
  // (and take the lock's line from its holder) at most every two pauses.
  const bool Taken = SpinUntil(
      [&M] {
        if (M.try_lock()) return true;
        CpuRelax();
        return false;
      },
      LockSpinningPoll);
  if (!Taken) M.lock();
}

class SIMPLE_CAPABILITY("mutex") TMutex {
 public:
  TMutex() = default;
  TMutex(const TMutex&) = delete;
  TMutex& operator=(const TMutex&) = delete;

 private:
  friend class TSpinningGuard;
  friend class TMutexGuard;
  std::mutex FMutex;
};

// Holds M for one scope, taken with LockSpinning: for the short holds that
// callers and the main thread contend for.
class SIMPLE_SCOPED_CAPABILITY TSpinningGuard {
 public:
  explicit TSpinningGuard(TMutex& M) SIMPLE_ACQUIRE(M) : FMutex(M.FMutex) { LockSpinning(FMutex); }
  ~TSpinningGuard() SIMPLE_RELEASE() { FMutex.unlock(); }
  TSpinningGuard(const TSpinningGuard&) = delete;
  TSpinningGuard& operator=(const TSpinningGuard&) = delete;

 private:
  std::mutex& FMutex;
};

// Holds M for one scope, taken at once (no polling). It may be left and taken
// again inside the scope, and a condition variable may wait on it: the wait
// leaves M while blocked and holds it again when it returns.
class SIMPLE_SCOPED_CAPABILITY TMutexGuard {
 public:
  explicit TMutexGuard(TMutex& M) SIMPLE_ACQUIRE(M) : FLock(M.FMutex) {}
  ~TMutexGuard() SIMPLE_RELEASE() = default;
  TMutexGuard(const TMutexGuard&) = delete;
  TMutexGuard& operator=(const TMutexGuard&) = delete;

  void Unlock() SIMPLE_RELEASE() { FLock.unlock(); }
  void Lock() SIMPLE_ACQUIRE() { FLock.lock(); }

  // Blocks on Cond until notified (or spuriously).
  void Wait(std::condition_variable& Cond) { Cond.wait(FLock); }
  // Blocks on Cond until notified (or spuriously) or Deadline has passed;
  // false once it has.
  bool WaitUntil(std::condition_variable& Cond, std::chrono::steady_clock::time_point Deadline) {
    return Cond.wait_until(FLock, Deadline) != std::cv_status::timeout;
  }

 private:
  std::unique_lock<std::mutex> FLock;
};

}  // namespace simplethreads::platform::detail
