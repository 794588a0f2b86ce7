// SPDX-License-Identifier: MIT
// TTestMgt: outcome texts, the enable request that follows each, the control
// read when the outcome arrives, reports, and destruction during a run.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "Waits.h"
#include "simplethreads/framework/uSimpleUI.h"
#include "simplethreads/platform/MainThread.h"
#include "simplethreads/testing/uTestLoop.h"
#include "summation/uTestMgt.h"

using namespace simplethreads;
using testsupport::PumpBound;

// This test's controls: the manager only stores and hands back pointers to
// them, so a name is all they need.
struct TControl {
  const char* Name;
};

namespace {

TControl ControlA{"A"}, ControlB{"B"};
TControl* const A = &ControlA;
TControl* const B = &ControlB;

class TestMgt : public testing::Test {
 protected:
  // Everything the manager delivered to the window, in order, with the
  // thread each delivery ran on. Main thread only.
  std::vector<std::string> FSeen;
  bool FAllOnMain = true;

  std::unique_ptr<TTestMgt> MakeManager() {
    auto Manager = std::make_unique<TTestMgt>();
    Manager->SetOnMessage([this](const std::string& Msg) {
      FAllOnMain = FAllOnMain && platform::IsMainThread();
      FSeen.push_back("msg " + Msg);
    });
    Manager->SetOnEnable([this](TControl* Control, bool Enabled) {
      FAllOnMain = FAllOnMain && platform::IsMainThread();
      FSeen.push_back(std::string("enable ") +
                      (Control == A   ? "A"
                       : Control == B ? "B"
                                      : "?") +
                      (Enabled ? " true" : " false"));
    });
    return Manager;
  }
  void Start(TTestMgt& Manager, TControl* Control, std::int32_t Count) {
    Manager.SetControl(Control);
    Manager.SetCount(Count);
    Manager.Start();
  }
  bool SeenAtLeast(std::size_t N) {
    return FLoop.RunUntil([&] { return FSeen.size() >= N; }, PumpBound);
  }

  TSimpleUIScope FDispatcher;
  TTestLoop FLoop;  // runs FDispatcher's deliveries
};

using Lines = std::vector<std::string>;

TEST_F(TestMgt, EachOutcomeIsAMessageThenAnEnableRequest) {
  const struct {
    std::int32_t Count, Pause;
    const char* Message;
  } Cases[] = {
      {100, 5, "msg Sum:5050"},
      {-1, 5, "msg Err"},
      {0, 5, "msg Err"},
      {65536, 0, "msg Sum:-2147450880"},  // the wrapped total keeps its sign
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Count);
    FSeen.clear();
    auto Manager = MakeManager();
    Manager->SumThread().SetTermPause(Case.Pause);
    Start(*Manager, A, Case.Count);
    ASSERT_TRUE(SeenAtLeast(2));
    EXPECT_EQ(FSeen, (Lines{Case.Message, "enable A true"}));
    EXPECT_TRUE(FAllOnMain);
  }
}

// Lets a test hold an outcome on the worker just before the manager reads it.
class THeldMgt : public TTestMgt {
 public:
  using TTestMgt::SumResult;
};

TEST_F(TestMgt, TheControlIsTheOneStoredWhenTheOutcomeArrives) {
  auto Manager = std::unique_ptr<TTestMgt>(new THeldMgt);
  auto* Held = static_cast<THeldMgt*>(Manager.get());
  Manager->SetOnMessage([this](const std::string& Msg) { FSeen.push_back("msg " + Msg); });
  Manager->SetOnEnable(
      [this](TControl* Control, bool) { FSeen.push_back(Control == A ? "enable A" : "enable B"); });
  platform::TEvent InOutcome, Release;
  std::atomic<int> Outcomes{0};
  Manager->SumThread().SetOnResult([&](TSumThread& Sender, TSumResult Result) {
    if (++Outcomes == 1) {
      InOutcome.SetEvent();
      testsupport::Signalled(Release);  // bounded: a failing test still ends
    }
    Held->SumResult(Sender, Result);
  });
  Start(*Manager, A, 1);
  // The first run has ended, its outcome not yet read.
  const bool InFirstOutcome = testsupport::Signalled(InOutcome);
  if (!InFirstOutcome) Release.SetEvent();
  ASSERT_TRUE(InFirstOutcome) << "the first run never reached its outcome";
  Start(*Manager, B, -1);  // replaces count and control; one more run follows
  Release.SetEvent();
  ASSERT_TRUE(SeenAtLeast(4));
  // Both outcomes enable the control stored last; A is never enabled.
  EXPECT_EQ(FSeen, (Lines{"msg Sum:1", "enable B", "msg Err", "enable B"}));
}

TEST_F(TestMgt, AWorkerExceptionIsOneThreeLineMessageWithNoEnableRequest) {
  auto Manager = MakeManager();
  // Make the run fail on the worker: the outcome handler is the worker's
  // code path, so replace it with one that throws.
  Manager->SumThread().SetOnResult(
      [](TSumThread&, TSumResult) { throw std::runtime_error("sum failed"); });
  Start(*Manager, A, 1);
  ASSERT_TRUE(SeenAtLeast(1));
  // Anything else posted would now be delivered too.
  ASSERT_TRUE(FLoop.RunUntilIdle(PumpBound)) << "the deliveries never ended";
  EXPECT_EQ(FSeen, (Lines{"msg ClassName:TSumThread\r\nTagID:0\r\nErrMsg:sum failed\r\n"}));
}

TEST_F(TestMgt, DestroyedDuringARunItDeliversStopAndEnableBeforeItIsGone) {
  auto Manager = MakeManager();
  Start(*Manager, A, 100);
  // Under way first (a thread destroyed before its job began gives no
  // outcome), then destroyed on the main thread.
  ASSERT_TRUE(FLoop.RunUntil([&] { return Manager->SumThread().Sum() > 0; }, PumpBound));
  {
    // Stops and joins the worker and flushes: none of it can give up by itself.
    testsupport::TWatchdog Guard("destroying the manager during a run never returned");
    Manager.reset();
  }
  // Delivered during the destruction, while the manager still existed.
  EXPECT_EQ(FSeen, (Lines{"msg Stop", "enable A true"}));
  // Nothing arrives later: no action of the destroyed manager is left queued.
  EXPECT_EQ(platform::QueuedMainThreadCalls(), 0u);
  ASSERT_TRUE(FLoop.RunUntilIdle(PumpBound)) << "the deliveries never ended";
  EXPECT_EQ(FSeen.size(), 2u);
}

TEST_F(TestMgt, DestroyedIdleItPostsNothing) {
  auto Manager = MakeManager();
  {
    testsupport::TWatchdog Guard("destroying an idle manager never returned");
    Manager.reset();
  }
  ASSERT_TRUE(FLoop.RunUntilIdle(PumpBound)) << "the deliveries never ended";
  EXPECT_TRUE(FSeen.empty());
}

}  // namespace
