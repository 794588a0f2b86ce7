// SPDX-License-Identifier: MIT
#include "simplethreads/platform/Lock.h"

#include "simplethreads/platform/Monitor.h"

#include "Spin.h"
#include "WaitWord.h"

namespace simplethreads::platform {

// Copied by model/relacy/lock.cpp, with Enter and Leave (Lock.h): change both.
void TCriticalSection::EnterContended() {
  // Polled for LockPoll (Spin.h), and only a lock that looks free is tried,
  // so that the pollers leave its line to the holder. Taking it as Held while
  // threads sleep on it loses no wake-up: the sleeper that the last Leave
  // woke marks it again before it sleeps once more.
  const auto Take = [this] {
    std::uint32_t Seen = FState.load(std::memory_order_relaxed);
    return Seen == Free && FState.compare_exchange_weak(Seen, Held, std::memory_order_acquire,
                                                        std::memory_order_relaxed);
  };
  if (detail::SpinFor<detail::LockBackoff>(Take, detail::LockPoll)) return;
  // Sleep, marking the lock as having a sleeper: a thread that takes it here
  // keeps the mark (another may still sleep), so its Leave wakes one more.
  while (FState.exchange(Sleepers, std::memory_order_acquire) != Free) {
    detail::WaitWhileEqual(FState, Sleepers);
  }
}

void TCriticalSection::WakeSleeper() noexcept { detail::WakeOne(&FState); }

}  // namespace simplethreads::platform

namespace simplethreads::detail {

// A std::mutex can only be tried, not read: polled with tries two pauses
// apart (Spin.h), for as long as a TCriticalSection is. EnterPolling has just
// tried it once.
void TMonitor::EnterContended() {
  const auto Take = [this] { return FMutex.try_lock(); };
  if (!platform::detail::SpinFor<platform::detail::LockTries>(Take, platform::detail::LockPoll)) {
    FMutex.lock();
  }
}

}  // namespace simplethreads::detail
