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
// The most pause instructions between two reads of the lock: enough to keep
// the pollers' reads off the holder's line, few enough that a lock left free
// is seen within a microsecond or two.
constexpr unsigned MaxBackoff = 64;
// The pause instructions between two reads of the clock. The poll is bounded
// by the clock, not by a count of pauses, whose length differs tenfold
// between processors; a clock read costs about one pause, so one every 64
// keeps it cheap, and the poll outlasts LockPoll by at most 64 pauses and
// one backoff (about 4 µs where a pause takes 30 ns).
constexpr unsigned ClockEvery = 64;

}  // namespace

// Copied by model/relacy/lock.cpp, with Enter and Leave (Lock.h): change both.
void TCriticalSection::EnterContended() {
  if (detail::SpinningPays()) {
    const auto End = std::chrono::steady_clock::now() + LockPoll;
    unsigned Backoff = 1;
    unsigned Paused = 0;  // pauses since the clock was last read
    for (;;) {
      // Only a lock that looks free is tried. Taking it as Held while threads
      // sleep on it loses no wake-up: the sleeper that the last Leave woke
      // marks it again before it sleeps once more.
      std::uint32_t Seen = FState.load(std::memory_order_relaxed);
      if (Seen == Free && FState.compare_exchange_weak(Seen, Held, std::memory_order_acquire,
                                                       std::memory_order_relaxed)) {
        return;
      }
      for (unsigned I = 0; I < Backoff; ++I) detail::CpuRelax();
      Paused += Backoff;
      if (Backoff < MaxBackoff) Backoff *= 2;
      if (Paused >= ClockEvery) {
        Paused = 0;
        if (std::chrono::steady_clock::now() >= End) break;
      }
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
