// SPDX-License-Identifier: MIT
// The hand-over floors that the benchmarks compare a post with: a gate one
// thread sleeps on until another bumps it (a futex on Linux, WaitOnAddress on
// Windows: one kernel wake-up either way), and two sleeping threads woken in
// series, the floor of a route that wakes a dispatcher which wakes the main
// thread. Also the percentile that every benchmark reports and the processor
// time clocks. Header only, so
// that the Windows benchmark builds it without the benchmark library.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <thread>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#endif

namespace bench {

using FloorClock = std::chrono::steady_clock;

inline double Us(FloorClock::duration D) {
  return std::chrono::duration<double, std::micro>(D).count();
}

// The value at fraction P of the sorted samples (nearest rank); 0 for none.
inline double Percentile(const std::vector<double>& Samples, double P) {
  if (Samples.empty()) return 0;
  std::vector<double> V(Samples);
  std::sort(V.begin(), V.end());
  const auto I = static_cast<std::size_t>(P * static_cast<double>(V.size() - 1) + 0.5);
  return V[std::min(I, V.size() - 1)];
}

// A word one thread sleeps on until another bumps it. Any thread may bump;
// one thread at a time waits.
struct TGate {
  std::atomic<std::uint32_t> Word{0};
  // Returns once Word differs from Seen. The acquire load pairs with Bump's
  // release increment: what the bumper wrote before is visible after.
  void WaitPast(std::uint32_t Seen) {
    while (Word.load(std::memory_order_acquire) == Seen) Sleep(Seen);
  }
  void Bump() {
    Word.fetch_add(1, std::memory_order_release);
    Wake();
  }

 private:
#if defined(_WIN32)
  void Sleep(std::uint32_t Seen) {
    ::WaitOnAddress(reinterpret_cast<volatile VOID*>(&Word), &Seen, sizeof Seen, INFINITE);
  }
  void Wake() { ::WakeByAddressAll(reinterpret_cast<PVOID>(&Word)); }
#else
  void Sleep(std::uint32_t Seen) {
    ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&Word), FUTEX_WAIT_PRIVATE, Seen, nullptr,
              nullptr, 0);
  }
  void Wake() {
    ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&Word), FUTEX_WAKE_PRIVATE, INT_MAX,
              nullptr, nullptr, 0);
  }
#endif
};

// Processor time of the calling thread and of the whole process, in
// microseconds.
inline double ThreadCpuUs() {
  timespec T{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &T);
  return static_cast<double>(T.tv_sec) * 1e6 + static_cast<double>(T.tv_nsec) / 1e3;
}
inline double ProcessCpuUs() {
  timespec T{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &T);
  return static_cast<double>(T.tv_sec) * 1e6 + static_cast<double>(T.tv_nsec) / 1e3;
}

// Two sleeping threads woken in series: the stamp is taken before a's wake
// of b; b wakes c; c stamps. The calling thread is a (one thread only); b and
// c live as long as the object. Each sample waits Gap first, so that both
// sleep.
class TTwoWakes {
 public:
  explicit TTwoWakes(std::chrono::microseconds Gap)
      : FGap(Gap), FB([this] { Relay(FToB, [this] { FToC.Bump(); }); }), FC([this] {
          Relay(FToC, [this] {
            FArrived = FloorClock::now();
            FBack.Bump();
          });
        }) {}
  ~TTwoWakes() {
    FStop.store(true);
    FToB.Bump();
    FToC.Bump();
    FB.join();
    FC.join();
  }
  TTwoWakes(const TTwoWakes&) = delete;
  TTwoWakes& operator=(const TTwoWakes&) = delete;

  // One sample, in microseconds.
  double Sample() {
    std::this_thread::sleep_for(FGap);
    const std::uint32_t Seen = FBack.Word.load();
    const auto T0 = FloorClock::now();
    FToB.Bump();
    FBack.WaitPast(Seen);
    return Us(FArrived - T0);
  }

 private:
  template <class F>
  void Relay(TGate& From, const F& Pass) {
    std::uint32_t Seen = 0;
    for (;;) {
      From.WaitPast(Seen);
      Seen = From.Word.load();
      if (FStop.load()) return;
      Pass();
    }
  }

  const std::chrono::microseconds FGap;
  TGate FToB, FToC, FBack;
  std::atomic<bool> FStop{false};
  FloorClock::time_point FArrived;  // written by c before its bump of FBack, read by a after it
  std::thread FB, FC;               // last: they start once the gates exist
};

}  // namespace bench
