// SPDX-License-Identifier: MIT
// Bounded polling, private to the platform's sources.
//
// A spin is for the moments when the other side is known to be busy and about
// to answer within microseconds. Every spin here is bounded by a time, and
// none is used by a thread that has nothing to wait for, so an idle program
// spends no time here. With one processor the thread being waited for cannot
// run while this one polls: then the spins below poll once and give up.
//
// SpinUntil keeps the processor for the whole poll (the pause instruction
// between polls), for a wait whose other side runs on another processor and
// answers within a fraction of a microsecond of its change. SpinUntilYielding
// gives the processor away between rounds of polls, for a wait on a thread
// that may have just been woken onto this very processor.
#pragma once

#include <chrono>
#include <thread>

namespace simplethreads::platform::detail {

// The processor's hint that this is a busy-wait loop (pause on x86, yield on
// ARM): it saves power and frees the core's resources for a sibling thread.
inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// Whether spinning can pay at all: with one processor the thread being waited
// for cannot run while this one spins.
inline bool SpinningPays() {
  static const bool Pays = std::thread::hardware_concurrency() > 1;
  return Pays;
}

// Polls Done() in rounds of 32 until it holds or Limit has passed, and
// returns Done()'s last value; with one processor, polls it once. Yielding
// says whether the processor is given away between rounds. The clock is read
// once a round: a read costs about one pause instruction, so 32 polls keep it
// to a few percent of the spin, and the spin outlasts Limit by one round at
// the most (about a microsecond where a pause takes 30 ns).
template <bool Yielding, class F>
bool SpinRounds(F& Done, std::chrono::nanoseconds Limit) {
  if (Done()) return true;
  if (!SpinningPays()) return false;
  const auto End = std::chrono::steady_clock::now() + Limit;
  for (;;) {
    for (int I = 0; I < 32; ++I) {
      CpuRelax();
      if (Done()) return true;
    }
    if (std::chrono::steady_clock::now() >= End) return Done();
    if constexpr (Yielding) std::this_thread::yield();
  }
}

// Polls Done() until it holds or Limit has passed, keeping the processor;
// returns Done()'s last value.
template <class F>
bool SpinUntil(F&& Done, std::chrono::nanoseconds Limit) {
  return SpinRounds<false>(Done, Limit);
}

// As SpinUntil, yielding the processor between rounds of polls: the thread
// being waited for may just have been woken onto this very processor, and
// the yield lets it run at once instead of after the spin.
template <class F>
bool SpinUntilYielding(F&& Done, std::chrono::nanoseconds Limit) {
  return SpinRounds<true>(Done, Limit);
}

}  // namespace simplethreads::platform::detail
