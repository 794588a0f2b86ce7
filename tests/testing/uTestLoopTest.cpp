// SPDX-License-Identifier: MIT
// The test loop: what RunPending, RunUntil and RunUntilIdle run and when they
// return, and that each loop leaves the process as it found it. What it does
// alike with every other way into a loop is the conformance suite's
// (LoopConformance.h), instantiated below.
#include "simplethreads/testing/uTestLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "LoopConformance.h"
#include "Pump.h"
#include "Waits.h"
#include "simplethreads/framework/uSimpleUI.h"
#include "simplethreads/platform/Event.h"
#include "simplethreads/platform/MainThread.h"

using namespace simplethreads;
using namespace std::chrono_literals;
using testsupport::Eventually;
using testsupport::MsSince;
using testsupport::Signalled;

namespace {

// Processor time the calling thread has used, in milliseconds, where the
// system measures it per thread.
#if defined(CLOCK_THREAD_CPUTIME_ID)
double ThreadCpuMs() {
  timespec Now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &Now);
  return static_cast<double>(Now.tv_sec) * 1000.0 + static_cast<double>(Now.tv_nsec) / 1e6;
}
#endif

// The test loop as the suite drives a loop. It has no readiness to show
// (its wake-up event is its own), so it takes only the suite's shared part.
class TTestLoopDriver {
 public:
  void Make() { FLoop.emplace(); }
  void End() { FLoop.reset(); }
  bool RunUntil(const std::function<bool()>& Done, std::chrono::milliseconds Bound) {
    return FLoop->RunUntil(Done, Bound);
  }

 private:
  std::optional<TTestLoop> FLoop;
};

TEST(TestLoopRun, RunPendingRunsTheCallsQueuedNowCountsThemAndNeverWaits) {
  TTestLoop Loop;
  constexpr int Callers = 3;
  std::atomic<int> Ran{0};
  std::vector<std::thread> Threads;
  for (int I = 0; I < Callers; ++I)
    Threads.emplace_back([&] { platform::Synchronize([&] { ++Ran; }); });
  ASSERT_TRUE(Eventually([] { return platform::QueuedMainThreadCalls() == Callers; }))
      << "the callers' calls were never queued";
  EXPECT_EQ(Loop.RunPending(), static_cast<std::size_t>(Callers));
  EXPECT_EQ(Ran.load(), Callers);
  for (auto& T : Threads) T.join();

  // Nothing queued: it returns at once with none, though a call is about to
  // come (the caller waits for the test to let it go).
  platform::TEvent Go;
  std::thread Late([&] {
    if (Signalled(Go)) platform::Synchronize([&] { ++Ran; });
  });
  const auto Start = std::chrono::steady_clock::now();
  EXPECT_EQ(Loop.RunPending(), 0u);
  EXPECT_LT(MsSince(Start), 1000.0) << "RunPending waited for a call";
  Go.SetEvent();
  EXPECT_TRUE(Loop.RunUntil([&] { return Ran.load() == Callers + 1; }, 5s));
  Late.join();
}

TEST(TestLoopRun, RunUntilRunsAPostFromAnotherThreadAndGivesUpAtItsTimeout) {
  TTestLoop Loop;
  std::string Label;  // main thread only
  platform::TEvent Waiting;
  std::thread Worker([&] {
    // Posted once the loop is inside RunUntil (it has looked at Done once).
    if (Signalled(Waiting)) TSimpleUI::Post([&] { Label = "done"; });
  });
  EXPECT_TRUE(Loop.RunUntil(
      [&] {
        Waiting.SetEvent();
        return Label == "done";
      },
      5s))
      << "the worker's post never ran";
  Worker.join();

  // Nothing comes: false once the time is out, not before, having slept.
#if defined(CLOCK_THREAD_CPUTIME_ID)
  const double Cpu = ThreadCpuMs();
#endif
  const auto Start = std::chrono::steady_clock::now();
  EXPECT_FALSE(Loop.RunUntil([] { return false; }, 300ms));
  const double Elapsed = MsSince(Start);
  EXPECT_GE(Elapsed, 300.0);
  EXPECT_LT(Elapsed, 5000.0) << "RunUntil overran its timeout";
#if defined(CLOCK_THREAD_CPUTIME_ID)
  EXPECT_LT(ThreadCpuMs() - Cpu, Elapsed / 2) << "RunUntil kept the processor busy while idle";
#endif
}

// A release action runs on the dispatcher thread after the item's execute
// action: while it runs, nothing is queued anywhere, yet a delivery is under
// way.
TEST(TestLoopRun, RunUntilIdleWaitsForTheDeliveryUnderWay) {
  TTestLoop Loop;
  platform::TEvent Gate;
  std::atomic<bool> Executed{false}, Released{false};
  TSimpleUI::Post(
      nullptr, [&](void*) { Executed = true; },
      [&](void*) {
        Signalled(Gate);  // bounded: a test that fails still ends
        Released = true;
      });
  ASSERT_TRUE(Loop.RunUntil([&] { return Executed.load(); }, 5s)) << "the item never executed";
  EXPECT_FALSE(Loop.RunUntilIdle(200ms)) << "idle while a release action was still running";
  EXPECT_FALSE(Released.load());
  Gate.SetEvent();
  EXPECT_TRUE(Loop.RunUntilIdle(5s)) << "never idle after the release action ended";
  EXPECT_TRUE(Released.load());
}

// An execute action that throws what is not a std::exception ends the
// dispatcher's thread: the items behind it are never delivered, so the loop is
// never idle, and says so without waiting out its time.
TEST(TestLoopRun, RunUntilIdleGivesUpAtOnceOnADispatcherThatHasEnded) {
  TTestLoop Loop;
  TSimpleUI::Post(
      nullptr, [](void*) { throw 42; }, nullptr);
  TSimpleUI::Post([] {});
  ASSERT_TRUE(Loop.RunUntil([&] { return Loop.Dispatcher().Finished(); }, 5s))
      << "the dispatcher's thread never ended";
  const auto Start = std::chrono::steady_clock::now();
  EXPECT_FALSE(Loop.RunUntilIdle(10s));
  EXPECT_LT(MsSince(Start), 5000.0) << "RunUntilIdle waited for a dispatcher that had ended";
}

// milliseconds::max(), the usual "no bound", is no bound and not a bound
// long past: RunUntil looks again after its first look found Done false,
// and RunUntilIdle waits for a release action still running.
TEST(TestLoopRun, TheLargestTimeoutIsNoBound) {
  TTestLoop Loop;
  testsupport::TWatchdog Guard("a wait without bound never saw what it waited for");
  int Looks = 0;
  EXPECT_TRUE(Loop.RunUntil([&] { return ++Looks > 1; }, std::chrono::milliseconds::max()))
      << "RunUntil gave up after " << Looks << " look";

  // The release runs on the dispatcher's thread once a caller's call, queued
  // only after the release has begun, has run on the main thread: so not
  // within the first run of calls, which counts what was queued before.
  platform::TEvent Started, Gate;
  std::atomic<bool> Released{false};
  TSimpleUI::Post(nullptr, nullptr, [&](void*) {
    Started.SetEvent();
    Signalled(Gate);  // bounded: a test that fails still ends
    Released = true;
  });
  std::thread Caller([&] {
    if (Signalled(Started)) platform::Synchronize([&] { Gate.SetEvent(); });
  });
  EXPECT_TRUE(Loop.RunUntilIdle(std::chrono::milliseconds::max()))
      << "RunUntilIdle gave up while a release action ran";
  EXPECT_TRUE(Released.load());
  Loop.RunUntil([&] { return Released.load(); }, 5s);  // after a failure: lets the caller go
  Caller.join();
}

TEST(TestLoopLifetime, ASecondLoopAfterTheFirstStartsClean) {
  int EarlierHookCalls = 0;
  platform::SetMainThreadWakeHook([&] { ++EarlierHookCalls; });
  std::atomic<int> Delivered{0};
  std::atomic<bool> CallerDone{false};
  std::thread Caller;
  {
    TTestLoop First;
    EXPECT_NE(SimpleUI.load(), nullptr) << "the loop made no dispatcher";
    platform::MainThreadWakeHook()();  // the loop's own hook now, not the earlier one
    EXPECT_EQ(EarlierHookCalls, 0);
    // Left for the destruction: posts (the dispatcher's own end would deliver
    // only the first) and a call from another thread.
    TSimpleUI::Post([&] { ++Delivered; });
    TSimpleUI::Post([&] { ++Delivered; });
    Caller = std::thread([&] {
      platform::Synchronize([&] { ++Delivered; });
      CallerDone = true;
    });
    // Both queued for the main thread: the dispatcher's first delivery and the
    // caller's call.
    EXPECT_TRUE(Eventually([] { return platform::QueuedMainThreadCalls() == 2; }))
        << "the calls were never queued";
  }
  const bool Served = Eventually([&] { return CallerDone.load(); });
  if (!Served) testsupport::PumpUntilTrue([&] { return CallerDone.load(); });  // let it go
  Caller.join();
  ASSERT_TRUE(Served) << "the caller was never served";
  EXPECT_EQ(Delivered.load(), 3) << "the destruction did not run what was queued";
  EXPECT_EQ(SimpleUI.load(), nullptr) << "the loop's dispatcher outlived it";
  // The earlier hook is back.
  const std::function<void()> Restored = platform::MainThreadWakeHook();
  ASSERT_TRUE(Restored);
  Restored();
  EXPECT_EQ(EarlierHookCalls, 1);
  platform::SetMainThreadWakeHook({});

  TTestLoop Second;
  EXPECT_EQ(Second.RunPending(), 0u);
  EXPECT_TRUE(Second.RunUntilIdle(5s));
  EXPECT_EQ(Delivered.load(), 3) << "the second loop ran something of the first";
}

TEST(TestLoopLifetime, ItUsesADispatcherThatExistsAndTakesAMainThreadOnlyWhenNoneIsSet) {
  {
    TSimpleUIScope Scope;
    {
      TTestLoop Loop;
      EXPECT_EQ(&Loop.Dispatcher(), &Scope.Dispatcher());
      bool Ran = false;
      TSimpleUI::Post([&] { Ran = true; });
      EXPECT_TRUE(Loop.RunUntil([&] { return Ran; }, 5s));
    }
    EXPECT_EQ(SimpleUI.load(), &Scope.Dispatcher()) << "the loop ended a dispatcher not its own";
  }

  // No main thread: the loop's thread is it while the loop exists.
  platform::ClearMainThread();
  {
    TTestLoop Loop;
    EXPECT_TRUE(platform::IsMainThread());
  }
  EXPECT_FALSE(platform::HasMainThread());

  // Another thread is the main thread: the loop cannot run its calls.
  std::thread Other([] { platform::SetMainThread(); });
  Other.join();
  EXPECT_THROW(TTestLoop Loop, std::logic_error);
  platform::SetMainThread();
}

}  // namespace

namespace testsupport {
INSTANTIATE_TYPED_TEST_SUITE_P(TestLoop, LoopContract, TTestLoopDriver);
}  // namespace testsupport
