// SPDX-License-Identifier: MIT
// TSumThread: outcomes, totals (wrapping included), pauses, abort and reports.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Pump.h"
#include "ThreadName.h"
#include "Waits.h"
#include "summation/uSumThread.h"

using namespace simplethreads;

using platform::TEvent;
using testsupport::Eventually;
using testsupport::MsSince;
using testsupport::Signalled;

// How long a gated handler holds its gate at the most: past it the run goes on,
// so that a test that failed before opening the gate still stops its thread
// before the destruction's watchdog (10 s) gives up. The test's own waits
// (WaitBound, 5 s) are shorter.
constexpr std::uint32_t GateBoundMs = 8000;

// Outcomes print by name in failure messages.
void PrintTo(TSumResult Result, std::ostream* Out) {
  switch (Result) {
    case TSumResult::srDone:
      *Out << "srDone";
      return;
    case TSumResult::srError:
      *Out << "srError";
      return;
    case TSumResult::srStopped:
      *Out << "srStopped";
      return;
  }
  *Out << "TSumResult(" << static_cast<int>(Result) << ")";
}

namespace {

// The outcomes of a worker's runs, with the total and time of each.
struct TOutcomes {
  struct TOutcome {
    TSumResult Result;
    std::int32_t Sum;
    double Ms;
  };
  std::mutex Mutex;
  std::vector<TOutcome> List;  // guarded by Mutex
  TEvent Arrived;
  std::chrono::steady_clock::time_point Start = std::chrono::steady_clock::now();

  void Attach(TSumThread& Thread) {
    Thread.SetOnResult([this](TSumThread& Sender, TSumResult Result) {
      {
        std::lock_guard<std::mutex> Guard(Mutex);
        List.push_back({Result, Sender.Sum(), MsSince(Start)});
      }
      Arrived.SetEvent();
    });
  }
  // Waits for the N-th outcome; nothing if it has not come within 10 s (the
  // longest run here takes half a second).
  std::optional<TOutcome> WaitFor(std::size_t N) {
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      {
        std::lock_guard<std::mutex> Guard(Mutex);
        if (List.size() >= N) return List[N - 1];
        Arrived.ResetEvent();
      }
      if (std::chrono::steady_clock::now() > Deadline) return std::nullopt;
      Arrived.WaitFor(1000);
    }
  }
};

// Makes a worker, attaches Outcomes and starts a run of Count terms.
testsupport::TWatchedThread<TSumThread> StartRun(TOutcomes& Outcomes, std::int32_t Count,
                                                 std::int32_t Pause = 5) {
  auto Thread = testsupport::MakeWatchedThread<TSumThread>(false);
  Outcomes.Attach(*Thread);
  Thread->SetTermPause(Pause);
  Thread->SetCount(Count);
  Outcomes.Start = std::chrono::steady_clock::now();
  Thread->StartWork();
  return Thread;
}

TEST(TSumThread, OutcomesAndTotals) {
  const struct {
    std::int32_t Count, Pause;
    TSumResult Result;
    std::int32_t Sum;
  } Cases[] = {
      {100, 5, TSumResult::srDone, 5050},
      {1, 5, TSumResult::srDone, 1},
      {0, 5, TSumResult::srError, 0},
      {-1, 5, TSumResult::srError, 0},
      // The largest total that fits, then the first that wraps. The pause is
      // shortened so that 65536 terms run in moments.
      {65535, 0, TSumResult::srDone, 2147450880},
      {65536, 0, TSumResult::srDone, -2147450880},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Count);
    TOutcomes Outcomes;
    auto Thread = StartRun(Outcomes, Case.Count, Case.Pause);
    const auto Outcome = Outcomes.WaitFor(1);
    ASSERT_TRUE(Outcome) << "the run never reported an outcome";
    EXPECT_EQ(Outcome->Result, Case.Result);
    EXPECT_EQ(Outcome->Sum, Case.Sum);
    // A run of N terms takes at least N pauses: 100 terms, half a second.
    if (Case.Result == TSumResult::srDone) {
      EXPECT_GE(Outcome->Ms, static_cast<double>(Case.Count) * Case.Pause);
    }
  }
}

TEST(TSumThread, DestroyedDuringARunItStopsAfterTheTermsAddedSoFar) {
  TOutcomes Outcomes;
  auto Thread = StartRun(Outcomes, 100);
  // Under way first: a thread destroyed before its job began gives no outcome.
  ASSERT_TRUE(Eventually([&] { return Thread->Sum() != 0; })) << "the run never added a term";
  // The scenario is "100 ms into the run"; nothing below depends on the exact time.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const auto StopAt = std::chrono::steady_clock::now();
  Thread.reset();
  EXPECT_LT(MsSince(StopAt), 2000.0);  // within one pause slice, generously
  const auto Outcome = Outcomes.WaitFor(1);
  ASSERT_TRUE(Outcome) << "the stopped run never reported an outcome";
  ASSERT_EQ(Outcome->Result, TSumResult::srStopped);
  // The total is 1 + 2 + ... + K for the K terms added before the abort.
  std::int64_t K = 0, Total = 0;
  while (Total < Outcome->Sum) Total += ++K;
  EXPECT_EQ(Total, Outcome->Sum);
  EXPECT_GE(K, 1);
  EXPECT_LT(K, 100);
  EXPECT_LE(K * 4.0, Outcome->Ms);  // each term paused before the next
}

// The abort is looked at only after a term has been added and paused for. The
// worker is destroyed while it sleeps in the 10 s pause after its first term:
// the run stops with that term alone, whether it was the last term (count 1:
// srStopped, not srDone) or not (count 3: no second term is added first), and
// the destruction ends the pause within a slice.
TEST(TSumThread, DestroyedInThePauseAfterItsFirstTermItStopsWithThatTermAlone) {
  for (const std::int32_t Count : {1, 3}) {
    SCOPED_TRACE(Count);
    TOutcomes Outcomes;
    TEvent Known;
    std::atomic<std::int64_t> Worker{0};
    auto Thread = testsupport::MakeWatchedThread<TSumThread>(false);
    Thread->PostJob([&] {
      Worker = testsupport::ThisSystemThread();
      Known.SetEvent();
    });
    ASSERT_TRUE(Signalled(Known)) << "the worker never ran a job";
    Outcomes.Attach(*Thread);
    Thread->SetTermPause(10000);
    Thread->SetCount(Count);
    Thread->StartWork();
    ASSERT_TRUE(Eventually([&] { return Thread->Sum() == 1; })) << "the first term was never added";
    // The run's only timed sleep is its pause.
    ASSERT_TRUE(testsupport::WaitUntilAsleep(Worker.load()))
        << "the run never went to sleep in the pause after its first term";
    const auto StopAt = std::chrono::steady_clock::now();
    Thread.reset();
    EXPECT_LT(MsSince(StopAt), 1000.0) << "the destruction did not end the 10 s pause in a slice";
    const auto Outcome = Outcomes.WaitFor(1);
    ASSERT_TRUE(Outcome) << "the stopped run never reported an outcome";
    EXPECT_EQ(Outcome->Result, TSumResult::srStopped);
    EXPECT_EQ(Outcome->Sum, 1);
  }
}

TEST(TSumThread, AStartDuringARunGivesOneMoreRunWithTheNewCount) {
  // Declared before the thread: they outlive its handler on every path.
  TEvent FirstResult, Release, SecondResult, Drained;
  std::vector<std::int32_t> Sums;  // worker thread, read after the gates
  auto Thread = testsupport::MakeWatchedThread<TSumThread>(false);
  Thread->SetOnResult([&](TSumThread& Sender, TSumResult) {
    Sums.push_back(Sender.Sum());
    if (Sums.size() == 1) {
      FirstResult.SetEvent();
      Release.WaitFor(GateBoundMs);  // hold the first run open while starts land
    } else {
      SecondResult.SetEvent();
    }
  });
  Thread->SetCount(3);
  Thread->StartWork();
  ASSERT_TRUE(Signalled(FirstResult)) << "the first run never reported";
  // Three starts during one run: the count changes, one more run follows.
  Thread->SetCount(4);
  Thread->StartWork();
  Thread->StartWork();
  Thread->SetCount(5);
  Thread->StartWork();
  Release.SetEvent();
  ASSERT_TRUE(Signalled(SecondResult)) << "no second run followed the starts during the first";
  // Gate on a last job: afterwards nothing else is pending.
  Thread->PostJob([&] { Drained.SetEvent(); });
  ASSERT_TRUE(Signalled(Drained)) << "a job posted after the runs never ran";
  EXPECT_EQ(Sums, (std::vector<std::int32_t>{6, 15}));
}

TEST(TSumThread, AnExceptionFromTheResultHandlerIsReportedWithTheWorkersName) {
  std::string Report;  // worker thread, read after Reported
  TEvent Reported;
  auto Thread = testsupport::MakeWatchedThread<TSumThread>(false);
  Thread->SetOnMessage([&](const std::string& Msg) {
    Report = Msg;
    Reported.SetEvent();
  });
  Thread->SetOnResult([](TSumThread&, TSumResult) { throw std::runtime_error("handler failed"); });
  Thread->SetCount(-1);
  Thread->StartWork();
  ASSERT_TRUE(Signalled(Reported)) << "the handler's exception was never reported";
  EXPECT_EQ(Report, "ClassName:TSumThread\r\nTagID:0\r\nErrMsg:handler failed\r\n");
}

TEST(TSumThread, ItsThreadIsNamedAfterItsClassWhereTheSystemShowsNames) {
  auto Thread = platform::MakeThread<TSumThread>(false);
  EXPECT_EQ(Thread->Name(), "TSumThread");
  testsupport::TSystemThreadName Name;
  TEvent Captured;
  Thread->PostJob([&] {
    Name.Capture();
    Captured.SetEvent();
  });
  ASSERT_EQ(Captured.WaitFor(60000), platform::TWaitResult::wrSignaled) << "the job never ran";
  const auto Seen = Name.Seen();  // the worker idles, alive, meanwhile
  if (!Seen) GTEST_SKIP() << Name.Why();
  EXPECT_EQ(*Seen, "TSumThread");
}

}  // namespace
