// SPDX-License-Identifier: MIT
// TMonitor: a mutex and the condition variable that waits on it, as one lock
// that clang's thread-safety analysis can name (SIMPLE_GUARDED_BY(Monitor)).
//
// std::mutex carries no capability attribute in the standard library used
// here, and platform::TCriticalSection keeps its mutex to itself, so neither
// can be named by the analysis and waited on by a std::condition_variable
// (std::condition_variable_any could wait on the critical section, at a higher
// cost per wait and notification). This is a std::mutex and a
// std::condition_variable that do exactly what they do alone.
//
// Threads: any. Enter/Leave as for any non-recursive mutex (TMonitorGuard for
// one scope); Wait only with the monitor entered; NotifyAll with or without it.
// It must not be destroyed while a thread has entered it or waits in it.
#pragma once

#include <condition_variable>
#include <mutex>

#include "simplethreads/platform/ThreadAnnotations.h"

namespace simplethreads::detail {

class SIMPLE_CAPABILITY("mutex") TMonitor {
 public:
  TMonitor() = default;
  TMonitor(const TMonitor&) = delete;
  TMonitor& operator=(const TMonitor&) = delete;

  void Enter() SIMPLE_ACQUIRE() { FMutex.lock(); }
  void Leave() SIMPLE_RELEASE() { FMutex.unlock(); }

  // Leaves the monitor and blocks until notified (or woken spuriously), then
  // enters it again before it returns: callers test their condition in a loop.
  void Wait() SIMPLE_REQUIRES(this) {
    std::unique_lock<std::mutex> Held(FMutex, std::adopt_lock);
    FCond.wait(Held);
    static_cast<void>(Held.release());  // still entered: the caller leaves it
  }
  // Wakes every thread waiting in Wait.
  void NotifyAll() noexcept { FCond.notify_all(); }

 private:
  std::mutex FMutex;
  std::condition_variable FCond;
};

// Enters a monitor for one scope and leaves it on every path out of it.
class SIMPLE_SCOPED_CAPABILITY TMonitorGuard {
 public:
  explicit TMonitorGuard(TMonitor& Monitor) SIMPLE_ACQUIRE(Monitor) : FMonitor(Monitor) {
    FMonitor.Enter();
  }
  ~TMonitorGuard() SIMPLE_RELEASE() { FMonitor.Leave(); }
  TMonitorGuard(const TMonitorGuard&) = delete;
  TMonitorGuard& operator=(const TMonitorGuard&) = delete;

 private:
  TMonitor& FMonitor;
};

}  // namespace simplethreads::detail
