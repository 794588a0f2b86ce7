// SPDX-License-Identifier: MIT
// Coroutines on the test loop: moving between the main thread and a worker,
// a frame dropped when its owner goes while it is suspended, and failures
// handed to an awaiting coroutine or reported when nobody awaits.
#include "simplethreads/tasks/uCoTask.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Waits.h"
#include "simplethreads/framework/uSimpleUI.h"
#include "simplethreads/platform/Event.h"
#include "simplethreads/platform/MainThread.h"
#include "simplethreads/testing/uTestLoop.h"

using namespace simplethreads;
using platform::TEvent;
using testsupport::PumpBound;
using testsupport::Signalled;

namespace {

class TWorker : public TSimpleThread {
 public:
  TWorker() : TSimpleThread(false) {}
};

class CoTasks : public ::testing::Test {
 protected:
  TTestLoop Loop;
  testsupport::TWatchedThread<TWorker> Worker = testsupport::MakeWatchedThread<TWorker>();
  std::optional<TTaskOwner> Owner{std::in_place};

  bool Pump(const std::function<bool()>& Done) { return Loop.RunUntil(Done, PumpBound); }
};

// Sets its flag when destroyed: shows that a frame's locals were destroyed.
struct TLocal {
  std::atomic<bool>& Destroyed;
  ~TLocal() { Destroyed = true; }
};

// Whether each step ran on the main thread, asked through a call into the
// platform: Clang may keep std::this_thread::get_id() (pthread_self, declared
// const) across a co_await, where the thread changes.
struct TThreads {
  bool Start = false, OnWorker = true, Back = false;
};

TCoTask<int> MoveAround(TSimpleThread& Worker, const TTaskOwner& Owner, TThreads& Seen) {
  Seen.Start = platform::IsMainThread();
  TTaskContext& C = co_await ResumeOn(Worker, Owner);
  Seen.OnWorker = platform::IsMainThread();
  C.Report(1);
  int Sum = 0;
  for (int I = 1; I <= 10; ++I) Sum += I;
  co_await ResumeOnMain(Owner);
  Seen.Back = platform::IsMainThread();
  co_return Sum;
}

TEST_F(CoTasks, ACoroutineMovesToTheWorkerAndBackAndItsResultReachesTheAwaitingOne) {
  TThreads Seen;
  std::optional<int> Got;
  // Named: a coroutine lambda's captures live in the closure, which must
  // outlive the coroutine.
  auto Body = [&]() -> TCoTask<> { Got = co_await MoveAround(*Worker, *Owner, Seen); };
  auto Outer = Body();
  ASSERT_TRUE(Pump([&] { return Got.has_value(); }))
      << "the awaiting coroutine never got the result";
  EXPECT_EQ(*Got, 55);
  EXPECT_TRUE(Seen.Start) << "the coroutine did not start on the calling (main) thread";
  EXPECT_FALSE(Seen.OnWorker) << "ResumeOn did not move the coroutine off the main thread";
  EXPECT_TRUE(Seen.Back) << "ResumeOnMain did not bring the coroutine back to the main thread";
  EXPECT_TRUE(Outer.Done());
}

// ResumeOn makes the rest of the coroutine a task of the worker's: it runs
// after the task given before it (which holds the worker until released) and
// before the one given after it.
TEST_F(CoTasks, ResumeOnRunsTheCoroutineInOrderWithTheWorkersTasks) {
  std::mutex OrderLock;
  std::vector<std::string> Order;
  auto Note = [&](const char* Step) {
    const std::lock_guard<std::mutex> Guard(OrderLock);
    Order.emplace_back(Step);
  };
  TEvent Hold;
  auto Before = RunTask(*Worker, *Owner, [&] {
    static_cast<void>(Signalled(Hold));
    Note("task before");
  });
  bool Finished = false;
  auto Body = [&]() -> TCoTask<> {
    co_await ResumeOn(*Worker, *Owner);
    Note("coroutine");
    co_await ResumeOnMain(*Owner);
    Finished = true;
  };
  auto Outer = Body();
  auto After = RunTask(*Worker, *Owner, [&] { Note("task after"); });
  Hold.SetEvent();
  ASSERT_TRUE(After.Wait(testsupport::WaitBound))
      << "the task given after the coroutine never ended";
  ASSERT_TRUE(Pump([&] { return Finished; })) << "the coroutine never came back to the main thread";
  const std::lock_guard<std::mutex> Guard(OrderLock);
  EXPECT_EQ(Order, (std::vector<std::string>{"task before", "coroutine", "task after"}));
}

// The owner goes while the coroutine waits for its turn: on the main thread
// (a delivery queued) and on the worker (behind a task that holds it).
TEST_F(CoTasks, ACoroutineWhoseOwnerGoesWhileSuspendedIsDestroyedAndItsAwaiterSeesACancel) {
  for (const bool OnWorker : {false, true}) {
    SCOPED_TRACE(OnWorker ? "suspended for the worker" : "suspended for the main thread");
    Owner.emplace();
    std::atomic<bool> LocalDestroyed{false}, Resumed{false};
    TEvent Hold;
    auto Blocker = RunTask(*Worker, *Owner, [&] { static_cast<void>(Signalled(Hold)); });
    auto Inner = [&]() -> TCoTask<int> {
      TLocal Local{LocalDestroyed};
      if (OnWorker)
        co_await ResumeOn(*Worker, *Owner);
      else
        co_await ResumeOnMain(*Owner);
      Resumed = true;
      co_return 1;
    };
    bool Cancelled = false, Finished = false;
    auto Body = [&]() -> TCoTask<> {
      try {
        static_cast<void>(co_await Inner());
      } catch (const ETaskCancelled&) {
        Cancelled = true;
      }
      Finished = true;
    };
    auto Outer = Body();
    Owner.reset();  // before the main thread has run the delivery, or the worker the task
    Hold.SetEvent();
    ASSERT_TRUE(Pump([&] { return Finished; })) << "the awaiting coroutine was never resumed";
    EXPECT_TRUE(Cancelled);
    EXPECT_TRUE(LocalDestroyed.load()) << "the dropped frame's locals were not destroyed";
    EXPECT_FALSE(Resumed.load()) << "a coroutine was resumed after its owner had gone";
    ASSERT_TRUE(Blocker.Wait(testsupport::WaitBound));
  }
}

TEST_F(CoTasks, AFailurePropagatesToTheAwaiterAndOneNobodyAwaitsIsReported) {
  std::string Caught;
  auto Failing = [&]() -> TCoTask<int> {
    co_await ResumeOn(*Worker, *Owner);
    throw std::runtime_error("no network");
  };
  auto Body = [&]() -> TCoTask<> {
    try {
      static_cast<void>(co_await Failing());
    } catch (const std::runtime_error& E) {
      Caught = E.what();
    }
  };
  auto Outer = Body();
  ASSERT_TRUE(Pump([&] { return Outer.Done(); })) << "the awaiting coroutine never ended";
  EXPECT_EQ(Caught, "no network");

  // Nobody awaits: reported through the dispatcher's OnMessage, both kinds.
  // The dispatcher raises its reports on its own thread.
  std::mutex ReportsLock;
  std::string Reports;
  Loop.Dispatcher().SetOnMessage([&](const std::string& M) {
    const std::lock_guard<std::mutex> Guard(ReportsLock);
    Reports += M;
  });
  auto Throwing = [&]() -> TCoTask<> {
    co_await ResumeOn(*Worker, *Owner);
    throw std::runtime_error("unawaited failure");
  };
  auto ThrowingOther = [&]() -> TCoTask<> {
    co_await ResumeOn(*Worker, *Owner);
    throw 5;
  };
  Throwing();  // the handles are dropped at once
  ThrowingOther();
  ASSERT_TRUE(Pump([&] {
    const std::lock_guard<std::mutex> Guard(ReportsLock);
    return Reports.find("unawaited failure") != std::string::npos &&
           Reports.find("not a std::exception escaped a coroutine") != std::string::npos;
  })) << "an unawaited coroutine's failure was not reported";
  Loop.Dispatcher().SetOnMessage(nullptr);
}

}  // namespace
