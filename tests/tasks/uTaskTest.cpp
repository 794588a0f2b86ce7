// SPDX-License-Identifier: MIT
// Tasks and their owner, on the test loop: the owner's actions and its
// destruction, the order of a worker's tasks, each task's one ending,
// progress, cancels, jobs posted directly, and the worker's stop.
#include "simplethreads/tasks/uTask.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Pump.h"
#include "Waits.h"
#include "simplethreads/framework/uSimpleUI.h"
#include "simplethreads/platform/Event.h"
#include "simplethreads/testing/uTestLoop.h"

using namespace simplethreads;
using namespace std::chrono_literals;
using platform::TEvent;
using testsupport::MsSince;
using testsupport::PumpBound;
using testsupport::Signalled;

namespace {

// "Within one 50 ms slice", with room for a loaded machine under a sanitizer.
constexpr double SliceBoundMs = 2000.0;

class TWorker : public TSimpleThread {
 public:
  TWorker() : TSimpleThread(false) {}
};

// What a task's handlers saw, on the main thread.
struct TSeen {
  int Results = 0, Failures = 0, Cancels = 0;
  std::string Message;
  std::vector<std::int64_t> Progress;
  int Endings() const { return Results + Failures + Cancels; }
};

template <class T>
void Watch(TTask<T>& Task, TSeen& Seen) {
  if constexpr (std::is_void_v<T>)
    Task.Then([&Seen] { ++Seen.Results; });
  else
    Task.Then([&Seen](T&) { ++Seen.Results; });
  Task.OnFailed([&Seen](const TTaskFailure& F) {
        ++Seen.Failures;
        Seen.Message = F.Message;
      })
      .OnCancelled([&Seen] { ++Seen.Cancels; })
      .OnProgress([&Seen](std::int64_t V) { Seen.Progress.push_back(V); });
}

// A test loop, a worker and an owner; the worker goes first at the end, the
// owner (if still there) before it, as a window's members would.
class Tasks : public ::testing::Test {
 protected:
  TTestLoop Loop;
  testsupport::TWatchedThread<TWorker> Worker = testsupport::MakeWatchedThread<TWorker>();
  std::optional<TTaskOwner> Owner{std::in_place};

  bool Pump(const std::function<bool()>& Done) { return Loop.RunUntil(Done, PumpBound); }
};

TEST_F(Tasks, AnOwnersActionRunsOnlyWhileItExistsAndIsReleasedOnceEitherWay) {
  auto Token = std::make_shared<int>(0);
  int Ran = 0;
  Owner->Post([&Ran, Token] { ++Ran; });
  ASSERT_TRUE(Pump([&] { return Ran >= 1; })) << "an action bound to a live owner never ran";
  // Queued before the destruction, and posted from another thread after it.
  Owner->Post([&Ran, Token] { ++Ran; });
  auto State = Owner->State();
  Owner.reset();
  std::thread Late([&] {
    TSimpleUI::Post([State, Token, &Ran] {
      if (State->Alive) ++Ran;
    });
  });
  Late.join();
  ASSERT_TRUE(Loop.RunUntilIdle(PumpBound));
  EXPECT_EQ(Ran, 1) << "an action ran after its owner had gone";
  EXPECT_EQ(Token.use_count(), 1) << "an action bound to a gone owner was never released";
}

TEST_F(Tasks, AnActionMayDestroyItsOwnOwnerAndTheOwnersLaterActionsDoNotRun) {
  std::vector<int> Ran;
  Owner->Post([&] {
    Owner.reset();
    Ran.push_back(1);  // the rest of the action runs
  });
  Owner->Post([&] { Ran.push_back(2); });
  ASSERT_TRUE(Loop.RunUntilIdle(PumpBound));
  EXPECT_EQ(Ran, std::vector<int>{1});
}

// Tasks given from two threads at once, each thread's in its order, none lost
// to the slot's coalescing.
TEST_F(Tasks, EveryTaskRunsOnceInTheOrderGivenWhateverThreadGivesIt) {
  constexpr int PerThread = 300;
  std::vector<int> RanOnWorker;  // worker only, then read after the last ending
  std::vector<int> Delivered;
  auto Give = [&](int Base) {
    for (int I = 0; I < PerThread; ++I)
      RunTask(*Worker, *Owner, [&RanOnWorker, N = Base + I] {
        RanOnWorker.push_back(N);
        return N;
      }).Then([&Delivered](int& N) { Delivered.push_back(N); });
  };
  std::thread Other([&] {
    // Handlers are attached on the main thread; this thread's tasks are
    // counted through their work alone.
    for (int I = 0; I < PerThread; ++I)
      static_cast<void>(
          RunTask(*Worker, *Owner, [&RanOnWorker, N = 10000 + I] { RanOnWorker.push_back(N); }));
  });
  Give(0);
  Other.join();
  ASSERT_TRUE(Pump([&] { return Delivered.size() == PerThread; }))
      << "only " << Delivered.size() << " of " << PerThread << " results were delivered";
  auto Last = RunTask(*Worker, *Owner, [] {});
  ASSERT_TRUE(Last.Wait(testsupport::WaitBound)) << "the task given last never ended";
  ASSERT_EQ(RanOnWorker.size(), 2u * PerThread) << "a task was lost or ran twice";
  int NextMain = 0, NextOther = 10000;
  for (int N : RanOnWorker) {
    if (N < 10000)
      EXPECT_EQ(N, NextMain++);
    else
      EXPECT_EQ(N, NextOther++);
  }
  for (int I = 0; I < PerThread; ++I) EXPECT_EQ(Delivered[I], I);
}

// Each way a work can end gives exactly one ending, and the worker serves the
// next task after it.
TEST_F(Tasks, EachTaskHasExactlyOneEndingAndTheWorkerServesTheNext) {
  struct TCase {
    const char* Name;
    std::function<int(TTaskContext&)> Work;
    TTaskStatus Status;
    std::string Message;
  };
  const TCase Cases[] = {
      {"result", [](TTaskContext&) { return 7; }, TTaskStatus::Succeeded, ""},
      {"std::exception", [](TTaskContext&) -> int { throw std::runtime_error("disk full"); },
       TTaskStatus::Failed, "disk full"},
      {"not a std::exception", [](TTaskContext&) -> int { throw 42; }, TTaskStatus::Failed,
       "an exception that is not a std::exception escaped the task's work"},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TSeen Seen;
    auto Task = RunTask(*Worker, *Owner, Case.Work);
    Watch(Task, Seen);
    TSeen Next;
    auto After = RunTask(*Worker, *Owner, [] { return 1; });
    Watch(After, Next);
    ASSERT_TRUE(Pump([&] { return Next.Endings() >= 1; })) << "the next task never ended";
    ASSERT_TRUE(Loop.RunUntilIdle(PumpBound));
    EXPECT_EQ(Seen.Endings(), 1);
    EXPECT_EQ(Task.Status(), Case.Status);
    EXPECT_EQ(Seen.Message, Case.Message);
    EXPECT_EQ(Next.Results, 1);
    if (Case.Status == TTaskStatus::Succeeded) {
      EXPECT_EQ(Task.Result(), 7);
    }
  }
  // The exception itself, for a handler that rethrows it.
  auto Thrown = RunTask(*Worker, *Owner, []() -> int { throw std::out_of_range("index"); });
  ASSERT_TRUE(Thrown.Wait(testsupport::WaitBound));
  EXPECT_THROW(Thrown.Result(), std::out_of_range);
}

TEST_F(Tasks, AHandlerAttachedAfterTheEndingWasDeliveredRunsOnce) {
  TSeen Seen;
  auto Task = RunTask(*Worker, *Owner, [] { return 3; });
  bool Ended = false;
  Task.OnCancelled([&] { Ended = true; });  // a handler for another ending
  ASSERT_TRUE(Task.Wait(testsupport::WaitBound));
  ASSERT_TRUE(Loop.RunUntilIdle(PumpBound));
  int Got = 0, Calls = 0;
  Task.Then([&](int& V) {
    Got = V;
    ++Calls;
  });
  ASSERT_TRUE(Pump([&] { return Calls >= 1; })) << "a handler attached late never ran";
  ASSERT_TRUE(Loop.RunUntilIdle(PumpBound));
  EXPECT_EQ(Calls, 1);
  EXPECT_EQ(Got, 3);
  EXPECT_FALSE(Ended);
}

// With the main thread not pumping, a million reports leave one progress
// delivery queued (then the ending), which carries the last value.
TEST_F(Tasks, ProgressCoalescesToOnePendingDeliveryCarryingTheLatestValue) {
  constexpr std::int64_t Reports = 1'000'000;
  TSeen Seen;
  auto Task = RunTask(*Worker, *Owner, [](TTaskContext& C) {
    for (std::int64_t I = 1; I <= Reports; ++I) C.Report(I);
  });
  Watch(Task, Seen);
  ASSERT_TRUE(Task.Wait(testsupport::WaitBound)) << "the reporting work never ended";
  EXPECT_LE(TSimpleUI::Queued(), 2u) << "more than one progress delivery was queued";
  ASSERT_TRUE(Pump([&] { return Seen.Endings() == 1; }));
  ASSERT_FALSE(Seen.Progress.empty());
  EXPECT_EQ(Seen.Progress.back(), Reports) << "the last value was not delivered before the ending";
  EXPECT_LE(Seen.Progress.size(), 2u);
}

// Pumping all the time, deliveries stay a millisecond apart and rising, and
// the last one carries the final value.
TEST_F(Tasks, ProgressWhileTheMainThreadPumpsIsSpacedAndEndsWithTheLastValue) {
  constexpr std::int64_t Reports = 1'000'000;
  TSeen Seen;
  std::atomic<double> WorkMs{0};
  auto Task = RunTask(*Worker, *Owner, [&WorkMs](TTaskContext& C) {
    const auto Start = std::chrono::steady_clock::now();
    for (std::int64_t I = 1; I <= Reports; ++I) C.Report(I);
    WorkMs = MsSince(Start);
  });
  Watch(Task, Seen);
  ASSERT_TRUE(Pump([&] { return Seen.Endings() == 1; })) << "the reporting task never ended";
  ASSERT_FALSE(Seen.Progress.empty());
  EXPECT_EQ(Seen.Progress.back(), Reports);
  for (std::size_t I = 1; I < Seen.Progress.size(); ++I)
    EXPECT_LT(Seen.Progress[I - 1], Seen.Progress[I]);
  // At least a millisecond apart: one per millisecond of work, the held-back
  // last one and the first.
  EXPECT_LE(static_cast<double>(Seen.Progress.size()), WorkMs.load() + 2.0);
}

// Progress of other types than the 64-bit integer: a double and a small
// struct travel in the task's word, a larger struct and a string under its
// lock. Each case makes the value of report I and reads I back. The larger
// struct's text is too long for the string's own buffer, so that a value the
// task overwrites or drops without destroying it shows as a leak under the
// address sanitizer.
struct TSmallStep {
  std::int32_t Done, Total;
};
struct TLargeStep {
  std::int64_t Done, Total;
  std::string Stage;
};
template <class P>
struct TProgressCase;
template <>
struct TProgressCase<std::int64_t> {
  static std::int64_t Make(std::int64_t I) { return I; }
  static std::int64_t Index(std::int64_t V) { return V; }
};
template <>
struct TProgressCase<double> {
  static double Make(std::int64_t I) { return static_cast<double>(I) / 4.0; }
  static std::int64_t Index(double V) { return static_cast<std::int64_t>(V * 4.0); }
};
template <>
struct TProgressCase<TSmallStep> {
  static TSmallStep Make(std::int64_t I) { return {static_cast<std::int32_t>(I), -1}; }
  static std::int64_t Index(const TSmallStep& V) { return V.Total == -1 ? V.Done : -1; }
};
template <>
struct TProgressCase<TLargeStep> {
  static TLargeStep Make(std::int64_t I) {
    return {I, -1, "reading the input, step " + std::to_string(I)};
  }
  static std::int64_t Index(const TLargeStep& V) {
    return V.Total == -1 && V.Stage == "reading the input, step " + std::to_string(V.Done) ? V.Done
                                                                                           : -1;
  }
};
template <>
struct TProgressCase<std::string> {
  static std::string Make(std::int64_t I) { return std::to_string(I); }
  static std::int64_t Index(const std::string& V) { return std::stoll(V); }
};

template <class P>
class TypedProgress : public Tasks {
 protected:
  using TCase = TProgressCase<P>;
  static constexpr std::int64_t Reports = 200'000;

  // Runs a work that reports 1..Reports (the value of each made afresh) and
  // returns the task, its handlers recording into Seen (the progress as the
  // indices read back).
  TTask<int, P> Start(TSeen& Seen) {
    auto Task = RunTask(*Worker, *Owner, [](TProgressContext<P>& C) {
      for (std::int64_t I = 1; I <= Reports; ++I) C.Report(TCase::Make(I));
      return 1;
    });
    Task.OnProgress([&Seen](const P& V) { Seen.Progress.push_back(TCase::Index(V)); })
        .Then([&Seen](int&) { ++Seen.Results; })
        .OnFailed([&Seen](const TTaskFailure& F) {
          ++Seen.Failures;
          Seen.Message = F.Message;
        });
    return Task;
  }
};
using ProgressTypes = ::testing::Types<std::int64_t, double, TSmallStep, TLargeStep, std::string>;
TYPED_TEST_SUITE(TypedProgress, ProgressTypes);

// Not pumping: one delivery stays queued and carries the last value, before
// the ending.
TYPED_TEST(TypedProgress, CoalescesToOnePendingDeliveryCarryingTheLatestValue) {
  TSeen Seen;
  auto Task = this->Start(Seen);
  ASSERT_TRUE(Task.Wait(testsupport::WaitBound)) << "the reporting work never ended";
  EXPECT_LE(TSimpleUI::Queued(), 2u) << "more than one progress delivery was queued";
  ASSERT_TRUE(this->Pump([&] { return Seen.Endings() == 1; })) << "the ending never arrived";
  EXPECT_EQ(Seen.Results, 1) << Seen.Message;
  ASSERT_FALSE(Seen.Progress.empty()) << "no progress was delivered";
  EXPECT_EQ(Seen.Progress.back(), this->Reports)
      << "the last value was not delivered before the ending";
  EXPECT_LE(Seen.Progress.size(), 2u);
}

// Pumping: every value delivered is whole and newer than the one before (none
// twice), and the last is the final one.
TYPED_TEST(TypedProgress, WhileTheMainThreadPumpsEachDeliveryIsNewerAndTheLastIsFinal) {
  TSeen Seen;
  auto Task = this->Start(Seen);
  ASSERT_TRUE(this->Pump([&] { return Seen.Endings() == 1; })) << "the ending never arrived";
  EXPECT_EQ(Seen.Results, 1) << Seen.Message;
  ASSERT_FALSE(Seen.Progress.empty()) << "no progress was delivered";
  EXPECT_EQ(Seen.Progress.back(), this->Reports);
  EXPECT_GT(Seen.Progress.front(), 0) << "a delivered value was torn or not one reported";
  for (std::size_t I = 1; I < Seen.Progress.size(); ++I)
    EXPECT_LT(Seen.Progress[I - 1], Seen.Progress[I]) << "at delivery " << I;
}

TEST_F(Tasks, ACancelEndsTheWorksSleepAndTheWorkerServesTheNextTask) {
  TEvent Sleeping;
  std::atomic<bool> SawCancel{false};
  TSeen Seen, Next;
  auto Task = RunTask(*Worker, *Owner, [&](TTaskContext& C) {
    Sleeping.SetEvent();
    C.Sleep(60000);
    SawCancel = C.Cancelled();
    return 1;  // a result returned after the cancel is not delivered
  });
  Watch(Task, Seen);
  auto After = RunTask(*Worker, *Owner, [] { return 2; });
  Watch(After, Next);
  ASSERT_TRUE(Signalled(Sleeping)) << "the work never started";
  const auto Start = std::chrono::steady_clock::now();
  Task.Cancel();
  ASSERT_TRUE(Task.Wait(testsupport::WaitBound)) << "the cancelled work's sleep never ended";
  EXPECT_LT(MsSince(Start), SliceBoundMs);
  EXPECT_TRUE(SawCancel.load());
  ASSERT_TRUE(Pump([&] { return Next.Endings() >= 1; })) << "the next task never ended";
  EXPECT_EQ(Seen.Cancels, 1);
  EXPECT_EQ(Seen.Endings(), 1);
  EXPECT_EQ(Next.Results, 1);
}

TEST_F(Tasks, ATaskCancelledBeforeItStartsNeverRunsAndEndsAtOnce) {
  TEvent Started, Go;
  auto First = RunTask(*Worker, *Owner, [&] {
    Started.SetEvent();
    static_cast<void>(Signalled(Go));
  });
  std::atomic<bool> Ran{false};
  TSeen Seen;
  auto Second = RunTask(*Worker, *Owner, [&] { Ran = true; });
  Watch(Second, Seen);
  ASSERT_TRUE(Signalled(Started));
  Second.Cancel();
  // Its cancellation arrives while the first task still holds the worker.
  ASSERT_TRUE(Pump([&] { return Seen.Cancels >= 1; }))
      << "the queued task's cancellation never arrived";
  EXPECT_EQ(First.Status(), TTaskStatus::Running) << "the cancellation waited for the worker";
  Go.SetEvent();
  ASSERT_TRUE(First.Wait(testsupport::WaitBound));
  auto Third = RunTask(*Worker, *Owner, [] {});
  ASSERT_TRUE(Third.Wait(testsupport::WaitBound)) << "the worker stopped serving after the cancel";
  ASSERT_TRUE(Loop.RunUntilIdle(PumpBound));
  EXPECT_FALSE(Ran.load()) << "the work of a task cancelled while queued ran";
  EXPECT_EQ(Seen.Endings(), 1) << "a task cancelled while queued ended again when reached";
}

// Closing the window while its task computes: the work blocks on an event
// that the test sets only after the destruction has returned, for longer than
// the watchdog allows the destruction, so a destruction that waits for the
// work is reported as such rather than passing once the work gives up. The
// work learns of the cancel, and neither task's ending nor the progress runs.
TEST_F(Tasks, TheOwnersDestructionCancelsItsTasksWithoutWaitingAndDropsTheirEndings) {
  constexpr std::chrono::milliseconds DestructionBound{10000};
  TEvent Started, Released;
  std::atomic<bool> Blocked{false}, SawCancel{false};
  TSeen Seen, Queued;
  auto Task = RunTask(*Worker, *Owner, [&](TTaskContext& C) {
    Blocked = true;
    Started.SetEvent();
    static_cast<void>(Released.WaitFor(static_cast<std::uint32_t>(6 * DestructionBound.count())));
    Blocked = false;
    SawCancel = C.Cancelled();
    C.Report(5);
  });
  Watch(Task, Seen);
  auto Behind = RunTask(*Worker, *Owner, [] {});
  Watch(Behind, Queued);
  ASSERT_TRUE(Signalled(Started)) << "the work never started";
  {
    testsupport::TWatchdog Guard(
        "the owner's destruction never returned while its task's work was blocked",
        DestructionBound);
    Owner.reset();
  }
  EXPECT_TRUE(Blocked.load()) << "the owner's destruction returned only after the work";
  EXPECT_EQ(Task.Status(), TTaskStatus::Running);
  Released.SetEvent();
  ASSERT_TRUE(Task.Wait(testsupport::WaitBound)) << "the released work never ended";
  ASSERT_TRUE(Behind.Wait(testsupport::WaitBound)) << "the task queued behind it never ended";
  ASSERT_TRUE(Loop.RunUntilIdle(PumpBound));
  EXPECT_TRUE(SawCancel.load());
  EXPECT_EQ(Task.Status(), TTaskStatus::Cancelled);
  EXPECT_EQ(Behind.Status(), TTaskStatus::Cancelled);
  EXPECT_EQ(Seen.Endings() + Queued.Endings(), 0) << "an ending ran for a gone owner";
  EXPECT_TRUE(Seen.Progress.empty()) << "progress was delivered to a gone owner";
}

// A job posted to the worker directly while tasks wait: the job runs, the
// waiting tasks fail with an error that says why (none waits unnoticed), and
// a task given afterwards is served.
TEST_F(Tasks, AJobPostedDirectlyFailsTheWaitingTasksWithAClearErrorAndTasksResumeAfter) {
  TEvent Started, Go, DirectRan;
  auto First = RunTask(*Worker, *Owner, [&] {
    Started.SetEvent();
    static_cast<void>(Signalled(Go));
  });
  TSeen Seen;
  auto Waiting = RunTask(*Worker, *Owner, [] { return 1; });
  Watch(Waiting, Seen);
  ASSERT_TRUE(Signalled(Started));
  Worker->PostJob(TJobEvent([&] { DirectRan.SetEvent(); }));
  Go.SetEvent();
  ASSERT_TRUE(Signalled(DirectRan)) << "the job posted directly never ran";
  ASSERT_TRUE(Waiting.Wait(testsupport::WaitBound)) << "the waiting task was left waiting";
  EXPECT_EQ(Waiting.Status(), TTaskStatus::Failed);
  EXPECT_THROW(Waiting.Result(), std::logic_error);
  ASSERT_TRUE(Pump([&] { return Seen.Failures == 1; }));
  EXPECT_NE(Seen.Message.find("posted directly"), std::string::npos) << Seen.Message;
  auto Later = RunTask(*Worker, *Owner, [] { return 2; });
  ASSERT_TRUE(Later.Wait(testsupport::WaitBound)) << "tasks were not served after the direct post";
  EXPECT_EQ(Later.Result(), 2);
}

TEST_F(Tasks, TheWorkersStopCancelsTheRunningAndTheWaitingTasks) {
  TEvent Started;
  std::atomic<bool> SawCancel{false}, SecondRan{false};
  auto First = RunTask(*Worker, *Owner, [&](TTaskContext& C) {
    Started.SetEvent();
    C.Sleep(60000);
    SawCancel = C.Cancelled();
  });
  auto Second = RunTask(*Worker, *Owner, [&] { SecondRan = true; });
  TSeen Seen;
  Watch(Second, Seen);
  ASSERT_TRUE(Signalled(Started));
  Worker.reset();
  ASSERT_TRUE(First.Wait(testsupport::WaitBound));
  ASSERT_TRUE(Second.Wait(testsupport::WaitBound));
  EXPECT_TRUE(SawCancel.load());
  EXPECT_FALSE(SecondRan.load());
  EXPECT_EQ(First.Status(), TTaskStatus::Cancelled);
  EXPECT_EQ(Second.Status(), TTaskStatus::Cancelled);
  ASSERT_TRUE(Pump([&] { return Seen.Cancels == 1; }))
      << "the waiting task's cancellation never arrived";
}

// A dropped handle: the task still runs and its handlers still run; another
// thread (a console program's) may wait for a handle with a bound.
TEST_F(Tasks, ADroppedHandleLeavesTheTaskToRunToItsEnding) {
  int Got = 0;
  TEvent Go;
  std::optional<TTask<int>> Kept;
  RunTask(*Worker, *Owner, [&] {
    static_cast<void>(Signalled(Go));
    return 9;
  }).Then([&](int& V) { Got = V; });
  Kept = RunTask(*Worker, *Owner, [] { return 1; });
  // The waiter starts waiting while the first task still holds the worker,
  // so a wait that returns before the ending finds the kept task running.
  TEvent Waiting;
  std::atomic<bool> WaitReturned{false};
  std::atomic<TTaskStatus> SeenStatus{TTaskStatus::Running};
  std::thread Waiter([&] {
    Waiting.SetEvent();
    WaitReturned = Kept->Wait(testsupport::WaitBound);
    SeenStatus = Kept->Status();
  });
  const bool WaiterStarted = Signalled(Waiting);
  Go.SetEvent();
  const bool Ended = Pump([&] { return Got == 9; });
  Waiter.join();
  ASSERT_TRUE(WaiterStarted) << "the waiting thread never started";
  ASSERT_TRUE(Ended) << "a task whose handle was dropped never ended";
  EXPECT_TRUE(WaitReturned.load()) << "the bounded wait off the main thread gave up";
  ASSERT_EQ(SeenStatus.load(), TTaskStatus::Succeeded)
      << "the wait off the main thread returned before the task had ended";
  EXPECT_EQ(Kept->Result(), 1);
}

}  // namespace
