// SPDX-License-Identifier: MIT
// Helpers shared by the stress campaigns: counts scaled for sanitizer builds,
// a reproducible random source, short busy spins that shift interleavings
// without sleeping, and a leak check for ASan builds.
//
// Every campaign runs its full counts in a plain build and under
// AddressSanitizer. Under ThreadSanitizer each hand-over costs several times
// more, so the counts of the CPU-bound campaigns are divided by a factor (see
// Divisor) to keep each well under a minute; every campaign prints the counts
// it actually ran. SIMPLE_STRESS_DIVISOR=<n> in the environment divides
// every campaign by n instead (1: full counts anywhere, 16: a slow emulated
// host). SIMPLE_STRESS_SEED=<n> repeats a run's random choices (each campaign
// prints its seed).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <string>

#if defined(__SANITIZE_THREAD__)
#define SIMPLE_STRESS_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define SIMPLE_STRESS_TSAN 1
#endif
#endif

#if defined(__SANITIZE_ADDRESS__)
#define SIMPLE_STRESS_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SIMPLE_STRESS_ASAN 1
#endif
#endif

#if defined(SIMPLE_STRESS_ASAN)
#include <sanitizer/lsan_interface.h>
#endif

namespace stress {

// SIMPLE_STRESS_DIVISOR from the environment, or 0 when unset or invalid.
inline int RequestedDivisor() {
  if (const char* Text = std::getenv("SIMPLE_STRESS_DIVISOR")) {
    const int Value = std::atoi(Text);
    if (Value >= 1) return Value;
  }
  return 0;
}

// The factor by which the campaigns' counts are divided: the requested one,
// or the build's default (sanitizer builds divide).
inline int Divisor() {
  if (const int Requested = RequestedDivisor()) return Requested;
#if defined(SIMPLE_STRESS_TSAN)
  return 2;
#else
  return 1;  // AddressSanitizer costs little here: the campaigns wait more than they compute
#endif
}

// Full for a plain build, divided under sanitizers; never below Floor.
inline int Scaled(int Full, int Floor = 1) { return std::max(Floor, Full / Divisor()); }

// For campaigns that cost the same under a sanitizer (bound by deliberate
// delays, or cheap anyway): divided only when a divisor is requested, for a
// slow host such as an emulator.
inline int ScaledOnRequest(int Full, int Floor = 1) {
  const int Requested = RequestedDivisor();
  return Requested ? std::max(Floor, Full / Requested) : Full;
}

inline const char* BuildKind() {
#if defined(SIMPLE_STRESS_TSAN)
  return "tsan";
#elif defined(SIMPLE_STRESS_ASAN)
  return "asan";
#else
  return "plain";
#endif
}

// The seed of this run: SIMPLE_STRESS_SEED if set, otherwise fresh.
inline std::uint32_t Seed() {
  if (const char* Text = std::getenv("SIMPLE_STRESS_SEED")) {
    return static_cast<std::uint32_t>(std::strtoul(Text, nullptr, 10));
  }
  return std::random_device{}();
}

// One line of the campaign's report, on stdout, flushed at once.
template <class... A>
void Report(const char* Format, A... Args) {
  std::printf("[stress] ");
  std::printf(Format, Args...);
  std::printf("\n");
  std::fflush(stdout);
}

// Busy-waits for about Iterations loop turns: shifts where one thread is when
// another acts, without giving up the processor.
inline void Spin(unsigned Iterations) {
  for (unsigned I = 0; I < Iterations; ++I) std::atomic_signal_fence(std::memory_order_seq_cst);
}

// A start line for Count threads: each calls ArriveAndWait, and all go once
// the last has arrived. A mutex and a condition variable rather than
// std::latch, which was seen to hang under Wine with this toolchain.
class TStartLine {
 public:
  explicit TStartLine(int ACount) : FLeft(ACount) {}
  void ArriveAndWait() {
    std::unique_lock Lock(FMutex);
    if (--FLeft == 0) {
      FGo.notify_all();
      return;
    }
    FGo.wait(Lock, [this] { return FLeft <= 0; });
  }

 private:
  std::mutex FMutex;
  std::condition_variable FGo;
  int FLeft;  // guarded by FMutex
};

// A small random source for one thread.
class TRandom {
 public:
  explicit TRandom(std::uint32_t ASeed) : FEngine(ASeed) {}
  // Uniform in [Low, High].
  int Between(int Low, int High) { return std::uniform_int_distribution<int>(Low, High)(FEngine); }
  // True with the given chance in percent.
  bool Chance(int Percent) { return Between(0, 99) < Percent; }

 private:
  std::mt19937 FEngine;
};

// Under ASan: fails the current test if any heap block has become unreachable
// (a leaked record). Elsewhere it checks nothing; the ASan preset covers it.
inline void ExpectNoLeaks() {
#if defined(SIMPLE_STRESS_ASAN)
  EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << "LeakSanitizer found unreachable blocks";
#endif
}

}  // namespace stress
