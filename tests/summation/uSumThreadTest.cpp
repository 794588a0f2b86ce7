// TSumThread: outcomes, totals (wrapping included), pauses, abort and reports.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Pump.h"
#include "ThreadName.h"
#include "summation/uSumThread.h"

using platform::INFINITE_WAIT;
using platform::TEvent;
using testsupport::MsSince;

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
  // Waits for the N-th outcome (bounded, so that a failure cannot hang).
  TOutcome WaitFor(std::size_t N) {
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
      {
        std::lock_guard<std::mutex> Guard(Mutex);
        if (List.size() >= N) return List[N - 1];
        Arrived.ResetEvent();
      }
      if (std::chrono::steady_clock::now() > Deadline) return {TSumResult{99}, 0, 0};
      Arrived.WaitFor(1000);
    }
  }
};

// Makes a worker, attaches Outcomes and starts a run of Count terms.
platform::TOwnedThread<TSumThread> StartRun(TOutcomes& Outcomes, std::int32_t Count,
                                            std::int32_t Pause = 5) {
  auto Thread = platform::MakeThread<TSumThread>(false);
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
    EXPECT_EQ(Outcome.Result, Case.Result);
    EXPECT_EQ(Outcome.Sum, Case.Sum);
    // A run of N terms takes at least N pauses: 100 terms, half a second.
    if (Case.Result == TSumResult::srDone) {
      EXPECT_GE(Outcome.Ms, static_cast<double>(Case.Count) * Case.Pause);
    }
  }
}

TEST(TSumThread, DestroyedDuringARunItStopsAfterTheTermsAddedSoFar) {
  TOutcomes Outcomes;
  auto Thread = StartRun(Outcomes, 100);
  // Under way first: a thread destroyed before its job began gives no outcome.
  while (Thread->Sum() == 0) std::this_thread::yield();
  // The scenario is "100 ms into the run"; nothing below depends on the exact time.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const auto StopAt = std::chrono::steady_clock::now();
  Thread.reset();
  EXPECT_LT(MsSince(StopAt), 2000.0);  // within one pause slice, generously
  const auto Outcome = Outcomes.WaitFor(1);
  ASSERT_EQ(Outcome.Result, TSumResult::srStopped);
  // The total is 1 + 2 + ... + K for the K terms added before the abort.
  std::int64_t K = 0, Total = 0;
  while (Total < Outcome.Sum) Total += ++K;
  EXPECT_EQ(Total, Outcome.Sum);
  EXPECT_GE(K, 1);
  EXPECT_LT(K, 100);
  EXPECT_LE(K * 4.0, Outcome.Ms);  // each term paused before the next
}

TEST(TSumThread, AStartDuringARunGivesOneMoreRunWithTheNewCount) {
  auto Thread = platform::MakeThread<TSumThread>(false);
  TEvent FirstResult, Release, SecondResult;
  std::vector<std::int32_t> Sums;  // worker thread, read after the gates
  Thread->SetOnResult([&](TSumThread& Sender, TSumResult) {
    Sums.push_back(Sender.Sum());
    if (Sums.size() == 1) {
      FirstResult.SetEvent();
      Release.WaitFor(INFINITE_WAIT);  // hold the first run open while starts land
    } else {
      SecondResult.SetEvent();
    }
  });
  Thread->SetCount(3);
  Thread->StartWork();
  FirstResult.WaitFor(INFINITE_WAIT);
  // Three starts during one run: the count changes, one more run follows.
  Thread->SetCount(4);
  Thread->StartWork();
  Thread->StartWork();
  Thread->SetCount(5);
  Thread->StartWork();
  Release.SetEvent();
  SecondResult.WaitFor(INFINITE_WAIT);
  // Gate on a last job: afterwards nothing else is pending.
  TEvent Drained;
  Thread->PostJob([&] { Drained.SetEvent(); });
  Drained.WaitFor(INFINITE_WAIT);
  EXPECT_EQ(Sums, (std::vector<std::int32_t>{6, 15}));
}

TEST(TSumThread, AnExceptionFromTheResultHandlerIsReportedWithTheWorkersName) {
  auto Thread = platform::MakeThread<TSumThread>(false);
  std::string Report;
  TEvent Reported;
  Thread->SetOnMessage([&](const std::string& Msg) {
    Report = Msg;
    Reported.SetEvent();
  });
  Thread->SetOnResult([](TSumThread&, TSumResult) { throw std::runtime_error("handler failed"); });
  Thread->SetCount(-1);
  Thread->StartWork();
  ASSERT_EQ(Reported.WaitFor(60000), platform::TWaitResult::wrSignaled);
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
