// SPDX-License-Identifier: MIT
/// \file
/// TMonitor: a mutex and the condition variable that waits on it, as one lock
/// that clang's thread-safety analysis can name (SIMPLE_GUARDED_BY(Monitor)),
/// for the framework's own use; TMonitorGuard enters it for one scope.
///
/// std::mutex carries no capability attribute in the standard library used
/// here, and TCriticalSection (Lock.h), the lock to take where nothing waits
/// on a condition, cannot be waited on by a std::condition_variable. A
/// monitor is a std::mutex and a std::condition_variable that do exactly what
/// they do alone; entered with polling, a monitor found taken is polled for a
/// few microseconds first, as a TCriticalSection is.
///
/// Threads: any. Enter (or EnterPolling) and Leave as for any non-recursive
/// mutex; Wait and WaitUntil only with the monitor entered; NotifyAll with or
/// without it. It must not be destroyed while a thread has entered it or
/// waits in it.
///
/// Its name is in simplethreads::detail, not simplethreads::platform: the
/// framework's high-water gate holds one, and the gate is part of the layout
/// of an installed type, which names the monitor's type by that name.
#pragma once

#include "simplethreads/platform/Cxx20.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "simplethreads/platform/Export.h"
#include "simplethreads/platform/ThreadAnnotations.h"

namespace simplethreads::detail {

/// A mutex and its condition variable, as one lock the analysis can name.
class SIMPLE_CAPABILITY("mutex") TMonitor {
 public:
  /// A monitor nobody has entered.
  TMonitor() = default;
  TMonitor(const TMonitor&) = delete;
  TMonitor& operator=(const TMonitor&) = delete;

  /// Enters the monitor, blocking at once while another thread is in it.
  void Enter() SIMPLE_ACQUIRE() { FMutex.lock(); }
  /// Enters the monitor, polling it briefly first while another thread is in
  /// it: for the short holds that many threads contend for.
  void EnterPolling() SIMPLE_ACQUIRE() {
    if (!FMutex.try_lock()) EnterContended();
  }
  /// Leaves the monitor; only by the thread in it.
  void Leave() SIMPLE_RELEASE() { FMutex.unlock(); }

  /// Leaves the monitor and blocks until notified (or woken spuriously), then
  /// enters it again before it returns: callers test their condition in a loop.
  void Wait() SIMPLE_REQUIRES(this) {
    std::unique_lock<std::mutex> Held(FMutex, std::adopt_lock);
    FCond.wait(Held);
    static_cast<void>(Held.release());  // still entered: the caller leaves it
  }
  /// As Wait, returning by Deadline at the latest: false once it has passed
  /// (the monitor entered again either way).
  bool WaitUntil(std::chrono::steady_clock::time_point Deadline) SIMPLE_REQUIRES(this) {
    std::unique_lock<std::mutex> Held(FMutex, std::adopt_lock);
    const bool Notified = FCond.wait_until(Held, Deadline) != std::cv_status::timeout;
    static_cast<void>(Held.release());  // still entered: the caller leaves it
    return Notified;
  }
  /// Wakes every thread waiting in Wait or WaitUntil.
  void NotifyAll() noexcept { FCond.notify_all(); }

 private:
  // EnterPolling's poll and wait, once the monitor was found taken.
  SIMPLETHREADS_PLATFORM_API void EnterContended();

  std::mutex FMutex;
  std::condition_variable FCond;
};

/// Enters a monitor for one scope and leaves it on every path out of it. The
/// scope may leave the monitor and enter it again (Unlock, Lock); a wait on
/// the monitor inside it leaves it while blocked.
class SIMPLE_SCOPED_CAPABILITY TMonitorGuard {
 public:
  /// Selects EnterPolling for the guard's entry.
  struct TPolling {};
  static constexpr TPolling Polling{};

  /// Enters Monitor with Enter; the guard must not outlive it.
  explicit TMonitorGuard(TMonitor& Monitor) SIMPLE_ACQUIRE(Monitor) : FMonitor(Monitor) {
    FMonitor.Enter();
  }
  /// Enters Monitor with EnterPolling; the guard must not outlive it.
  TMonitorGuard(TMonitor& Monitor, TPolling) SIMPLE_ACQUIRE(Monitor) : FMonitor(Monitor) {
    FMonitor.EnterPolling();
  }
  ~TMonitorGuard() SIMPLE_RELEASE() {
    if (FEntered) FMonitor.Leave();
  }
  TMonitorGuard(const TMonitorGuard&) = delete;
  TMonitorGuard& operator=(const TMonitorGuard&) = delete;

  /// Leaves the monitor inside the scope; only while it is entered.
  void Unlock() SIMPLE_RELEASE() {
    FEntered = false;
    FMonitor.Leave();
  }
  /// Enters it again (with Enter); only after Unlock.
  void Lock() SIMPLE_ACQUIRE() {
    FMonitor.Enter();
    FEntered = true;
  }

 private:
  TMonitor& FMonitor;
  bool FEntered = true;
};

}  // namespace simplethreads::detail
