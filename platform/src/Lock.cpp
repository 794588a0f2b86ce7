// SPDX-License-Identifier: MIT
#include "simplethreads/platform/Lock.h"

#include <chrono>

#include "Spin.h"
#include "WaitWord.h"

namespace simplethreads::platform {

namespace {

// How long a thread polls a taken lock before it sleeps on it (Lock.h says
// why no longer).
constexpr std::chrono::microseconds LockPoll{5};
// The most pause instructions between two reads of the lock.
constexpr unsigned MaxBackoff = 64;

}  // namespace

// Copied by model/relacy/lock.cpp, with Enter and Leave (Lock.h): change both.
void TCriticalSection::EnterContended() {
  if (detail::SpinningPays()) {
    const auto End = std::chrono::steady_clock::now() + LockPoll;
    unsigned Backoff = 1;
    for (unsigned Round = 1;; ++Round) {
      // Only a lock that looks free is tried. Taking it as Held while threads
      // sleep on it loses no wake-up: the sleeper that the last Leave woke
      // marks it again before it sleeps once more.
      std::uint32_t Seen = FState.load(std::memory_order_relaxed);
      if (Seen == Free && FState.compare_exchange_weak(Seen, Held, std::memory_order_acquire,
                                                       std::memory_order_relaxed)) {
        return;
      }
      for (unsigned I = 0; I < Backoff; ++I) detail::CpuRelax();
      if (Backoff < MaxBackoff) Backoff *= 2;
      if (Round % 16 == 0 && std::chrono::steady_clock::now() >= End) break;
    }
  }
  // Sleep, marking the lock as having a sleeper: a thread that takes it here
  // keeps the mark (another may still sleep), so its Leave wakes one more.
  while (FState.exchange(Sleepers, std::memory_order_acquire) != Free) {
    detail::WaitWhileEqual(FState, Sleepers);
  }
}

void TCriticalSection::WakeSleeper() noexcept { detail::WakeOne(&FState); }

}  // namespace simplethreads::platform
