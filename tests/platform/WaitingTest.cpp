// SPDX-License-Identifier: MIT
// How the platform waits: the polling loop of Spin.h under each of its
// policies, and the monitor (Monitor.h), entered at once or with polling.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <latch>
#include <thread>
#include <vector>

#include "Pump.h"
#include "Spin.h"
#include "Waits.h"
#include "simplethreads/platform/Event.h"
#include "simplethreads/platform/Monitor.h"

using namespace simplethreads::platform;
using simplethreads::detail::TMonitor;
using simplethreads::detail::TMonitorGuard;
using testsupport::MsSince;
using testsupport::TWatchdog;

namespace {

using Clock = std::chrono::steady_clock;

// One policy's loop: a poll that holds at once, one that holds after many
// looks, and one that never holds, which must last its limit and end.
template <detail::TSpinPolicy Policy>
void CheckSpinFor(const char* Name) {
  SCOPED_TRACE(Name);
  const bool Polls = Policy.OnOneProcessor || detail::SpinningPays();

  int Looks = 0;
  EXPECT_TRUE(detail::SpinFor<Policy>([&] { return ++Looks > 0; }, std::chrono::seconds(5)));
  EXPECT_EQ(Looks, 1) << "a condition that held at once was looked at again";

  // Many looks, each after a backoff of at most 64 pauses: milliseconds at
  // most, far inside the limit.
  constexpr int Needed = 2000;
  Looks = 0;
  const bool Came =
      detail::SpinFor<Policy>([&] { return ++Looks >= Needed; }, std::chrono::seconds(5));
  EXPECT_EQ(Came, Polls) << "after " << Looks << " looks";
  EXPECT_EQ(Looks, Polls ? Needed : 1);

  // Never true: the poll gives up once its limit has passed, not before. A
  // poll that goes on for seconds past it is stopped here, and fails.
  constexpr auto Limit = std::chrono::milliseconds(2);
  const auto Start = Clock::now();
  bool Outlived = false;
  const bool Held = detail::SpinFor<Policy>(
      [&] {
        Outlived = Clock::now() - Start > testsupport::WaitBound;
        return Outlived;
      },
      Limit);
  const double Ms = MsSince(Start);
  EXPECT_FALSE(Outlived) << "the poll went on " << Ms << " ms against its limit of 2 ms";
  EXPECT_FALSE(Held);
  if (Polls) {
    EXPECT_GE(Ms, 2.0) << "the poll gave up before its limit of 2 ms";
  }
}

}  // namespace

TEST(SpinFor, EachPolicyPollsUntilItsConditionHoldsOrItsTimeHasPassed) {
  CheckSpinFor<detail::KeepProcessor>("KeepProcessor");
  CheckSpinFor<detail::LockBackoff>("LockBackoff");
  CheckSpinFor<detail::LockTries>("LockTries");
  CheckSpinFor<detail::GiveProcessor>("GiveProcessor");
}

namespace {

// A count that only threads inside the monitor touch.
struct TCounted {
  TMonitor Monitor;
  int Count SIMPLE_GUARDED_BY(Monitor) = 0;
  std::atomic<bool> Inside{false};
  std::atomic<int> Overlaps{0};

  // About a microsecond inside: seven threads queued behind it wait longer
  // than a poll.
  void Hold() SIMPLE_REQUIRES(Monitor) {
    if (Inside.exchange(true, std::memory_order_relaxed)) ++Overlaps;
    for (int I = 0; I < 32; ++I) detail::CpuRelax();
    ++Count;
    Inside.store(false, std::memory_order_relaxed);
  }
};

}  // namespace

// Threads that enter one monitor flat out, half at once and half with
// polling, each holding it for long enough that some polls run out and fall
// back to blocking: no two are ever inside at once, and every increment made
// inside survives.
TEST(TMonitor, LetsOneThreadInAtATimeWhetherEnteredAtOnceOrWithPolling) {
  constexpr int Threads = 8;
  constexpr int Rounds = 5000;
  TCounted Shared;
  std::latch Start(Threads);
  std::vector<std::thread> Workers;
  for (int T = 0; T < Threads; ++T) {
    Workers.emplace_back([&, Polling = T % 2 == 1] {
      Start.arrive_and_wait();
      for (int R = 0; R < Rounds; ++R) {
        if (Polling) {
          TMonitorGuard Guard(Shared.Monitor, TMonitorGuard::Polling);
          Shared.Hold();
        } else {
          TMonitorGuard Guard(Shared.Monitor);
          Shared.Hold();
        }
      }
    });
  }
  for (auto& W : Workers) W.join();
  EXPECT_EQ(Shared.Overlaps.load(), 0) << "two threads were inside the monitor at once";
  TMonitorGuard Guard(Shared.Monitor);
  EXPECT_EQ(Shared.Count, Threads * Rounds) << "increments made inside the monitor were lost";
}

// A guard that leaves the monitor inside its scope and enters it again
// holds it again, and leaves it once at the end: another thread gets in
// afterwards, and not before.
TEST(TMonitor, AGuardThatLeftAndEnteredAgainLeavesOnceAtTheEnd) {
  TMonitor Monitor;
  TEvent Entered;
  std::thread Other;
  {
    TMonitorGuard Guard(Monitor);
    Guard.Unlock();
    Guard.Lock();
    Other = std::thread([&] {
      TMonitorGuard OtherGuard(Monitor, TMonitorGuard::Polling);
      Entered.SetEvent();
    });
    EXPECT_EQ(Entered.WaitFor(20), TWaitResult::wrTimeout)
        << "another thread entered the monitor while the guard held it again";
  }
  EXPECT_TRUE(testsupport::Signalled(Entered))
      << "the monitor was never left at the end of the guard's scope";
  Other.join();
}

// WaitUntil says whether it was woken before its deadline, and returns with
// the monitor entered either way (the guard leaves it after).
TEST(TMonitor, WaitUntilSaysWhetherItWasNotifiedBeforeItsDeadline) {
  TCounted Shared;
  {
    TMonitorGuard Guard(Shared.Monitor);
    EXPECT_FALSE(Shared.Monitor.WaitUntil(Clock::now() + std::chrono::milliseconds(1)))
        << "a wait that nobody notified said it was notified";
  }
  bool Notified = true;
  std::thread Notifier;
  {
    TMonitorGuard Guard(Shared.Monitor);
    // Started inside: the notifier enters only once this thread waits.
    Notifier = std::thread([&] {
      TMonitorGuard NotifierGuard(Shared.Monitor);
      Shared.Count = 1;
      Shared.Monitor.NotifyAll();
    });
    const auto Deadline = Clock::now() + testsupport::WaitBound;
    while (Shared.Count == 0 && Notified) Notified = Shared.Monitor.WaitUntil(Deadline);
    EXPECT_EQ(Shared.Count, 1) << "the notifier's change never reached the waiter";
  }
  Notifier.join();
  EXPECT_TRUE(Notified) << "a wait that was notified said its deadline had passed";
}
