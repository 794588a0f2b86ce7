// SPDX-License-Identifier: MIT
// The platform's pause on Windows, on both of its paths: the calling thread's
// high-resolution waitable timer (where the system offers one) and the
// system's Sleep (forced through the test seam). Either way a pause is never
// shorter than asked, by the performance counter.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <thread>

#include "SleepSeams.h"
#include "simplethreads/platform/Kernel.h"

using namespace simplethreads;

using platform::detail::TSleepTimer;

namespace {

double CounterMs(std::int64_t From, std::int64_t To) {
  LARGE_INTEGER Frequency;
  ::QueryPerformanceFrequency(&Frequency);
  return static_cast<double>(To - From) * 1000.0 / static_cast<double>(Frequency.QuadPart);
}

std::int64_t CounterNow() {
  LARGE_INTEGER Now;
  ::QueryPerformanceCounter(&Now);
  return Now.QuadPart;
}

// Whether this system gives a thread a high-resolution waitable timer.
bool SystemOffersHighResolutionTimer() {
  const HANDLE Timer = ::CreateWaitableTimerExW(nullptr, nullptr, 0x00000002 /* HIGH_RESOLUTION */,
                                                TIMER_ALL_ACCESS);
  if (!Timer) return false;
  ::CloseHandle(Timer);
  return true;
}

// Restores the best path on the calling thread when the test ends.
struct TForceSystemSleep {
  TForceSystemSleep() { platform::detail::UseSystemSleepOnThisThread(true); }
  ~TForceSystemSleep() { platform::detail::UseSystemSleepOnThisThread(false); }
  TForceSystemSleep(const TForceSystemSleep&) = delete;
  TForceSystemSleep& operator=(const TForceSystemSleep&) = delete;
};

// Makes the calling thread's timer fire Microseconds ahead of each deadline
// while it lives; the thread's own estimate again afterwards.
struct TWakeAhead {
  explicit TWakeAhead(std::uint32_t Microseconds) {
    platform::detail::WakeAheadOnThisThread(Microseconds);
  }
  ~TWakeAhead() { platform::detail::WakeAheadOnThisThread(0); }
  TWakeAhead(const TWakeAhead&) = delete;
  TWakeAhead& operator=(const TWakeAhead&) = delete;
};

// Each pause, by the performance counter, at least as long as asked, and as
// long on the platform's tick counter too (the pause of a worker is measured
// with it: a counter that lagged behind would stretch every pause to its next
// step); prints the mean of the 5 ms pauses, for the record.
void ExpectNoPauseEndsEarly(const char* Path) {
  for (const std::uint32_t Ms : {1u, 2u, 5u, 16u}) {
    SCOPED_TRACE(Ms);
    double Total = 0;
    const int Rounds = Ms == 5 ? 40 : 5;
    for (int I = 0; I < Rounds; ++I) {
      const std::uint32_t StartTick = platform::GetTickCount();
      const std::int64_t Start = CounterNow();
      platform::Sleep(Ms);
      const double Took = CounterMs(Start, CounterNow());
      const std::uint32_t Ticks = platform::GetTickCount() - StartTick;
      EXPECT_GE(Took, static_cast<double>(Ms));
      EXPECT_GE(Ticks, Ms);
      Total += Took;
    }
    if (Ms == 5) std::printf("%s: Sleep(5) took %.3f ms on average\n", Path, Total / Rounds);
  }
}

TEST(PlatformSleep, UsesTheHighResolutionTimerWhereTheSystemOffersOne) {
  const TSleepTimer Expected =
      SystemOffersHighResolutionTimer() ? TSleepTimer::HighResolution : TSleepTimer::SystemSleep;
  EXPECT_EQ(platform::detail::SleepTimerOfThisThread(), Expected);
  // Every thread gets its own.
  TSleepTimer OnOtherThread = TSleepTimer::SystemSleep;
  std::thread([&] { OnOtherThread = platform::detail::SleepTimerOfThisThread(); }).join();
  EXPECT_EQ(OnOtherThread, Expected);
  if (Expected == TSleepTimer::SystemSleep) {
    std::printf("no high-resolution waitable timer here: the fallback is the only path\n");
  }
  ExpectNoPauseEndsEarly(Expected == TSleepTimer::HighResolution ? "high-resolution timer"
                                                                 : "system Sleep");
}

TEST(PlatformSleep, FallsBackToTheSystemSleepAndStillNeverEndsEarly) {
  {
    TForceSystemSleep Force;
    EXPECT_EQ(platform::detail::SleepTimerOfThisThread(), TSleepTimer::SystemSleep);
    // The switch is the calling thread's alone.
    if (SystemOffersHighResolutionTimer()) {
      TSleepTimer OnOtherThread = TSleepTimer::SystemSleep;
      std::thread([&] { OnOtherThread = platform::detail::SleepTimerOfThisThread(); }).join();
      EXPECT_EQ(OnOtherThread, TSleepTimer::HighResolution);
    }
    ExpectNoPauseEndsEarly("system Sleep (forced)");
  }
  if (SystemOffersHighResolutionTimer()) {
    EXPECT_EQ(platform::detail::SleepTimerOfThisThread(), TSleepTimer::HighResolution);
  }
}

// The timer may fire before the deadline (it is set ahead by the expected
// lateness of the wake-up, and a system may serve it early): the poll up to
// the deadline is what keeps the pause whole. Here the timer is set 1.5 ms
// ahead, more than the whole millisecond an emulation may round a timer up
// by, so it does fire early, and each pause must still last as asked.
TEST(PlatformSleep, NeverEndsEarlyWhenTheTimerFiresAheadOfTheDeadline) {
  if (!SystemOffersHighResolutionTimer()) {
    GTEST_SKIP() << "no high-resolution waitable timer here";
  }
  const TWakeAhead Ahead(1500);
  int EarlyWakes = 0;
  for (const std::uint32_t Ms : {2u, 5u, 16u}) {
    SCOPED_TRACE(Ms);
    for (int I = 0; I < 10; ++I) {
      const std::int64_t Start = CounterNow();
      platform::Sleep(Ms);
      const double Took = CounterMs(Start, CounterNow());
      EXPECT_GE(Took, static_cast<double>(Ms)) << "the pause ended before its deadline";
      // The deadline is at least Ms after Start: a wake-up sooner is early.
      const std::int64_t Wake = platform::detail::LastTimerWakeOnThisThread();
      if (Wake >= Start && CounterMs(Start, Wake) < static_cast<double>(Ms)) ++EarlyWakes;
    }
  }
  EXPECT_GT(EarlyWakes, 0) << "the timer never fired ahead of the deadline, so nothing was "
                              "left for the poll to cover";
}

}  // namespace
