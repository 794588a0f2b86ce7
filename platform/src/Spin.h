// Bounded busy-waiting and a futex-style wait on a 32-bit word, private to the
// platform's sources.
//
// A spin is for the moments when the other side is known to be busy and about
// to answer within microseconds: it is always bounded, yields the processor
// between polls, and is never used by a thread that has nothing to wait for,
// so an idle program spends no time here.
//
// WaitOnWord/WakeWord: WaitOnWord blocks while Word holds Expected (it may
// return early, spuriously; callers re-check in a loop). WakeWord wakes the
// threads blocked on Word. WakeWord only uses Word's address: the object may
// already be destroyed (a waiter that saw the new value may have returned and
// freed it) without harm; at worst an unrelated waiter at the same address
// wakes spuriously and re-checks. Linux only (the futex call).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>

#if defined(__linux__)
#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>
#endif

namespace simplethreads::platform::detail {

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

// Polls Done() until it holds or Limit has passed. Returns Done()'s last value.
// With Yield, gives the processor away between rounds of polls; without it the
// poll answers within a fraction of a microsecond, for a wait that is known to
// be short and whose other side runs on another processor.
template <class F>
bool SpinUntil(F&& Done, std::chrono::nanoseconds Limit, bool Yield = true) {
  if (Done()) return true;
  if (!SpinningPays()) return false;
  const auto End = std::chrono::steady_clock::now() + Limit;
  for (;;) {
    for (int I = 0; I < 32; ++I) {
      CpuRelax();
      if (Done()) return true;
    }
    if (std::chrono::steady_clock::now() >= End) return Done();
    // The thread being waited for may just have been woken onto this very
    // processor; yielding lets it run at once instead of after the spin.
    if (Yield) std::this_thread::yield();
  }
}

// Locks M, polling it briefly first when it is taken: the holders of the
// locks that use this keep them for a few list operations, and a thread that
// slept on one would cost a wake-up far longer than the wait.
inline void LockSpinning(std::mutex& M) {
  if (M.try_lock()) return;
  if (SpinningPays()) {
    for (int R = 0; R < 256; ++R) {
      CpuRelax();
      CpuRelax();
      if (M.try_lock()) return;
    }
  }
  M.lock();
}

// A lock_guard that locks with LockSpinning.
class TSpinningGuard {
 public:
  explicit TSpinningGuard(std::mutex& M) : FMutex(M) { LockSpinning(M); }
  ~TSpinningGuard() { FMutex.unlock(); }
  TSpinningGuard(const TSpinningGuard&) = delete;
  TSpinningGuard& operator=(const TSpinningGuard&) = delete;

 private:
  std::mutex& FMutex;
};

#if defined(__linux__)

inline void WaitOnWord(std::atomic<std::uint32_t>& Word, std::uint32_t Expected) {
  static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t));
  ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&Word), FUTEX_WAIT_PRIVATE, Expected,
            nullptr, nullptr, 0);
}

// As WaitOnWord, for at most Limit (it may return earlier).
inline void WaitOnWordFor(std::atomic<std::uint32_t>& Word, std::uint32_t Expected,
                          std::chrono::nanoseconds Limit) {
  const auto Ns = Limit.count();
  timespec Relative{};
  Relative.tv_sec = static_cast<time_t>(Ns / 1000000000);
  Relative.tv_nsec = static_cast<long>(Ns % 1000000000);
  ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&Word), FUTEX_WAIT_PRIVATE, Expected,
            &Relative, nullptr, 0);
}

inline void WakeWord(std::atomic<std::uint32_t>* Word, int Count) {
  ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(Word), FUTEX_WAKE_PRIVATE, Count, nullptr,
            nullptr, 0);
}

#endif

}  // namespace simplethreads::platform::detail
