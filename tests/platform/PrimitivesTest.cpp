// SPDX-License-Identifier: MIT
// The wake event, the pointer list, the kernel calls and the text helpers.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <latch>
#include <limits>
#include <thread>
#include <vector>

#include "Pump.h"
#include "Waits.h"
#include "simplethreads/platform/Event.h"
#include "simplethreads/platform/Kernel.h"
#include "simplethreads/platform/List.h"
#include "simplethreads/platform/Lock.h"
#include "simplethreads/platform/Monitor.h"
#include "simplethreads/platform/Text.h"

using namespace simplethreads;
using namespace simplethreads::platform;
using testsupport::MsSince;
using testsupport::TWatchdog;

TEST(TEvent, IsManualResetAndPollsWithZeroTimeout) {
  TEvent Event;
  EXPECT_EQ(Event.WaitFor(0), TWaitResult::wrTimeout);
  Event.SetEvent();
  // Stays signalled for every wait until reset.
  EXPECT_EQ(Event.WaitFor(0), TWaitResult::wrSignaled);
  EXPECT_EQ(Event.WaitFor(INFINITE_WAIT), TWaitResult::wrSignaled);
  Event.ResetEvent();
  EXPECT_EQ(Event.WaitFor(0), TWaitResult::wrTimeout);

  TEvent Initially(TEventState::Signaled);
  EXPECT_EQ(Initially.WaitFor(0), TWaitResult::wrSignaled);
}

TEST(TEvent, TimedWaitTimesOutNoSoonerThanAsked) {
  TEvent Event;
  const auto Start = std::chrono::steady_clock::now();
  EXPECT_EQ(Event.WaitFor(30), TWaitResult::wrTimeout);
  EXPECT_GE(MsSince(Start), 30.0);
}

TEST(TEvent, SetFromAnotherThreadReleasesEveryWaiter) {
  TEvent Event, Ready1, Ready2;
  TWaitResult R1 = TWaitResult::wrError, R2 = TWaitResult::wrError;
  std::thread W1([&] {
    Ready1.SetEvent();
    R1 = Event.WaitFor(INFINITE_WAIT);
  });
  std::thread W2([&] {
    Ready2.SetEvent();
    R2 = Event.WaitFor(60000);
  });
  Ready1.WaitFor(INFINITE_WAIT);
  Ready2.WaitFor(INFINITE_WAIT);
  Event.SetEvent();
  W1.join();
  W2.join();
  EXPECT_EQ(R1, TWaitResult::wrSignaled);
  EXPECT_EQ(R2, TWaitResult::wrSignaled);
}

// Threads that take one lock flat out: no two are ever inside at once, and
// every increment made inside survives.
TEST(TCriticalSection, LetsOneThreadInAtATimeUnderContention) {
  constexpr int Threads = 8;
  constexpr int Rounds = 20000;
  TCriticalSection Lock;
  std::atomic<bool> Inside{false};
  std::atomic<int> Overlaps{0};
  int Count = 0;  // guarded by Lock
  std::latch Start(Threads);
  std::vector<std::thread> Workers;
  for (int T = 0; T < Threads; ++T) {
    Workers.emplace_back([&] {
      Start.arrive_and_wait();
      for (int R = 0; R < Rounds; ++R) {
        TLockGuard Guard(Lock);
        if (Inside.exchange(true, std::memory_order_relaxed)) ++Overlaps;
        ++Count;
        Inside.store(false, std::memory_order_relaxed);
      }
    });
  }
  for (auto& W : Workers) W.join();
  EXPECT_EQ(Overlaps.load(), 0) << "two threads were inside the lock at once";
  EXPECT_EQ(Count, Threads * Rounds) << "increments made inside the lock were lost";
}

// A lock held far longer than its poll: the threads that gave up polling and
// slept on it are each woken in turn once it is left.
TEST(TCriticalSection, WakesEveryThreadThatSleptOnIt) {
  constexpr int Threads = 4;
  TCriticalSection Lock;
  std::atomic<int> Passed{0};
  std::latch Started(Threads + 1);
  std::vector<std::thread> Waiters;
  Lock.Enter();
  for (int T = 0; T < Threads; ++T) {
    Waiters.emplace_back([&] {
      Started.arrive_and_wait();
      TLockGuard Guard(Lock);
      ++Passed;
    });
  }
  Started.arrive_and_wait();
  // Held, busy, far longer than the poll: the waiters end up asleep on it.
  const auto Until = std::chrono::steady_clock::now() + std::chrono::milliseconds(5);
  while (std::chrono::steady_clock::now() < Until) {
  }
  EXPECT_EQ(Passed.load(), 0) << "a thread got past a lock that was held";
  Lock.Leave();
  TWatchdog Guard("a thread that slept on the lock was never woken when it was left");
  for (auto& W : Waiters) W.join();
  EXPECT_EQ(Passed.load(), Threads);
}

#if !defined(_WIN32)
// The processor time the calling thread has used, in milliseconds.
double ThreadCpuMs() {
  timespec Now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &Now);
  return static_cast<double>(Now.tv_sec) * 1e3 + static_cast<double>(Now.tv_nsec) / 1e6;
}

// The locks whose waiters poll before they sleep, each entered by the waiter
// the way that polls. The wrappers hide which lock they take from the
// thread-safety analysis, which cannot follow a lock through a type parameter.
struct TPollingLock {
  TCriticalSection Lock;
  void Enter() SIMPLE_TSA(no_thread_safety_analysis) { Lock.Enter(); }
  void EnterPolling() SIMPLE_TSA(no_thread_safety_analysis) { Lock.Enter(); }
  void Leave() SIMPLE_TSA(no_thread_safety_analysis) { Lock.Leave(); }
};
struct TPollingMonitor {
  simplethreads::detail::TMonitor Monitor;
  void Enter() SIMPLE_TSA(no_thread_safety_analysis) { Monitor.Enter(); }
  void EnterPolling() SIMPLE_TSA(no_thread_safety_analysis) { Monitor.EnterPolling(); }
  void Leave() SIMPLE_TSA(no_thread_safety_analysis) { Monitor.Leave(); }
};
template <class T>
class ALongHold : public ::testing::Test {};
using PollingLocks = ::testing::Types<TPollingLock, TPollingMonitor>;
TYPED_TEST_SUITE(ALongHold, PollingLocks);

// A thread that finds the lock held far longer than its poll sleeps until it
// is left, rather than polling on: the poll is bounded by time. A spinning
// waiter burns nearly the whole hold, a sleeping one microseconds. The hold
// is a fixed 500 ms of wall time only to be long enough to tell the two
// apart; the bound, a twenty-fifth of it, still catches a spinner that load
// leaves a small share of a processor (on two cores shared with two busy
// loops one got a fifth), and is hundreds of times what a sleeping waiter
// uses.
TYPED_TEST(ALongHold, KeepsTheThreadWaitingBehindItFromUsingProcessorTimeToSpeakOf) {
  constexpr auto Hold = std::chrono::milliseconds(500);
  constexpr double BoundMs = 20.0;
  TypeParam Lock;
  TEvent AboutToEnter;
  std::atomic<double> WaiterCpuMs{-1.0};
  Lock.Enter();
  std::thread Waiter([&] {
    const double Before = ThreadCpuMs();
    AboutToEnter.SetEvent();
    Lock.EnterPolling();
    WaiterCpuMs = ThreadCpuMs() - Before;
    Lock.Leave();
  });
  EXPECT_TRUE(testsupport::Signalled(AboutToEnter)) << "the waiter never came to the lock";
  std::this_thread::sleep_for(Hold);
  Lock.Leave();
  {
    TWatchdog Guard("the waiter never got the lock once it was left");
    Waiter.join();
  }
  EXPECT_GE(WaiterCpuMs.load(), 0.0);
  EXPECT_LT(WaiterCpuMs.load(), BoundMs)
      << "the thread waiting behind a 500 ms hold used " << WaiterCpuMs.load()
      << " ms of processor time: it polled instead of sleeping";
  std::printf("a waiter behind a 500 ms hold used %.3f ms of processor time\n", WaiterCpuMs.load());
}
#endif

TEST(TList, KeepsOrderAndDeletesByIndex) {
  int A = 1, B = 2, C = 3, D = 4;
  TList List;
  EXPECT_EQ(List.Add(&A), 0u);
  EXPECT_EQ(List.Add(&B), 1u);
  List.Add(&C);
  List.Add(&D);
  List.Delete(0);  // front
  List.Delete(1);  // middle (C): later elements shift down
  ASSERT_EQ(List.Count(), 2u);
  EXPECT_EQ(List.Get(0), &B);
  EXPECT_EQ(List.Get(1), &D);
  EXPECT_THROW(List.Get(2), std::out_of_range);
  List.Clear();
  EXPECT_EQ(List.Count(), 0u);
}

TEST(Kernel, SleepLastsAtLeastItsTimeAndTheTickCounterFollows) {
#if defined(_WIN32)
  // The Windows tick counter moves in steps of the system timer (about
  // 15.6 ms), so a reading may lag the clock by up to a step at each end.
  constexpr std::uint32_t TickResolution = 32;
#else
  constexpr std::uint32_t TickResolution = 1;
#endif
  const std::uint32_t Tick = GetTickCount();
  const auto Start = std::chrono::steady_clock::now();
  Sleep(50);
  EXPECT_GE(MsSince(Start), 50.0);
  // Unsigned difference: correct across a wrap of the counter.
  EXPECT_GE(static_cast<std::uint32_t>(GetTickCount() - Tick), 50u - TickResolution);
}

TEST(Kernel, ComCallsSucceedAndBalance) {
  const HRESULT Result = CoInitialize();
  EXPECT_TRUE(Succeeded(Result));
  if (Succeeded(Result)) CoUninitialize();
}

namespace outer::inner {
struct TPlain {};
class TBase {
 public:
  virtual ~TBase() = default;
};
class TDerived : public TBase {};
template <class T>
struct TBox {};
}  // namespace outer::inner

TEST(ClassName, IsTheMostDerivedNameWithoutQualifiers) {
  struct TLocal {};
  const outer::inner::TDerived Derived;
  const outer::inner::TBase& AsBase = Derived;
  EXPECT_EQ(ClassName(outer::inner::TPlain{}), "TPlain");
  EXPECT_EQ(ClassName(AsBase), "TDerived");
  EXPECT_EQ(ClassName(TLocal{}), "TLocal");
  EXPECT_EQ(ClassName(outer::inner::TBox<outer::inner::TPlain>{}), "TBox<outer::inner::TPlain>");
}

TEST(Text, IntToStrAndExceptionMessage) {
  const struct {
    std::int32_t Value;
    const char* Text;
  } Cases[] = {{0, "0"},
               {5050, "5050"},
               {-1, "-1"},
               {std::numeric_limits<std::int32_t>::max(), "2147483647"},
               {std::numeric_limits<std::int32_t>::min(), "-2147483648"}};
  for (const auto& Case : Cases) EXPECT_EQ(IntToStr(Case.Value), Case.Text) << Case.Value;

  EXPECT_EQ(ExceptionMessage(std::runtime_error("boom")), "boom");
  EXPECT_EQ(ExceptionMessage(EInvalidCast()), "Invalid class typecast");
}
