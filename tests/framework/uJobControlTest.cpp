// SPDX-License-Identifier: MIT
// TSimpleThread's cancellable jobs: CancelJob, TJobControl's Cancelled() and
// Sleep, and how they meet the job slot and the stop.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "Pump.h"
#include "Waits.h"
#include "simplethreads/framework/uSimpleThread.h"

using namespace simplethreads;

using platform::TEvent;
using testsupport::MsSince;
using testsupport::Signalled;
using testsupport::TWatchdog;

namespace {

// How long a job waits for a gate or a cancel at the most: past it the job
// goes on, so that a test that failed still stops its thread before the
// destruction's watchdog (10 s) gives up.
constexpr std::int32_t JobBoundMs = 8000;

// "Within one 50 ms slice", with room for a loaded machine under a sanitizer.
constexpr double SliceBoundMs = 2000.0;

class TWorker : public TSimpleThread {
 public:
  TWorker() : TSimpleThread(false) {}
};

// A cancellable job that reports its start and then pauses until cancelled
// (or JobBoundMs), recording what its control said.
struct TPausingJob {
  TEvent Pausing, Done;
  std::atomic<std::int64_t> Worker{0};
  std::atomic<bool> CancelledAtStart{true}, CancelledAtEnd{false};
  std::atomic<double> PauseMs{-1.0}, SecondPauseMs{-1.0};

  TCancellableJob Job() {
    return [this](TJobControl& Control) {
      CancelledAtStart = Control.Cancelled();
      Worker = testsupport::ThisSystemThread();
      Pausing.SetEvent();
      auto Start = std::chrono::steady_clock::now();
      Control.Sleep(JobBoundMs);  // the job's only timed sleep
      PauseMs = MsSince(Start);
      // A cancel stays: a pause after it returns at once.
      Start = std::chrono::steady_clock::now();
      Control.Sleep(JobBoundMs);
      SecondPauseMs = MsSince(Start);
      CancelledAtEnd = Control.Cancelled();
      Done.SetEvent();
    };
  }
};

// A cancellable job that records whether it started cancelled, pauses briefly
// and records whether it ended cancelled.
struct TPlainRun {
  TEvent Done;
  std::atomic<bool> CancelledAtStart{true}, CancelledAtEnd{true};
  std::atomic<double> PauseMs{-1.0};

  TCancellableJob Job() {
    return [this](TJobControl& Control) {
      CancelledAtStart = Control.Cancelled();
      const auto Start = std::chrono::steady_clock::now();
      Control.Sleep(20);
      PauseMs = MsSince(Start);
      CancelledAtEnd = Control.Cancelled();
      Done.SetEvent();
    };
  }
};

// The next job is posted while the cancelled one runs (it waits in the slot
// through the cancel), or once the cancelled one has ended.
TEST(TJobControl, ACancelEndsTheRunningPauseWithinASliceAndTheNextJobRunsUncancelled) {
  for (const bool NextPostedBeforeTheCancel : {true, false}) {
    SCOPED_TRACE(NextPostedBeforeTheCancel ? "next job posted before the cancel"
                                           : "next job posted after the cancel");
    TPausingJob First;
    TPlainRun Next;
    auto Thread = testsupport::MakeWatchedThread<TWorker>();
    Thread->PostJob(First.Job());
    ASSERT_TRUE(Signalled(First.Pausing)) << "the pausing job never began";
    EXPECT_FALSE(First.CancelledAtStart) << "a job started cancelled";
    ASSERT_TRUE(testsupport::WaitUntilAsleep(First.Worker.load()))
        << "the job never went to sleep inside its pause";
    if (NextPostedBeforeTheCancel) Thread->PostJob(Next.Job());
    Thread->CancelJob();
    ASSERT_TRUE(Signalled(First.Done)) << "the cancelled job never ended";
    EXPECT_LT(First.PauseMs.load(), SliceBoundMs)
        << "the cancel did not end the 8 s pause within one 50 ms slice";
    EXPECT_LT(First.SecondPauseMs.load(), SliceBoundMs)
        << "a pause after the cancel did not return at once";
    EXPECT_TRUE(First.CancelledAtEnd) << "Cancelled() was false after the cancel";

    if (!NextPostedBeforeTheCancel) Thread->PostJob(Next.Job());
    ASSERT_TRUE(Signalled(Next.Done)) << "the job after the cancelled one never ran";
    EXPECT_FALSE(Next.CancelledAtStart) << "the cancel reached the next job";
    EXPECT_FALSE(Next.CancelledAtEnd) << "the cancel reached the next job";
    EXPECT_GE(Next.PauseMs.load(), 20.0) << "the next job's pause was cut short";
  }
}

// Idle before any job ran, and idle after a job has ended: the cancel names
// no run that a later job has.
TEST(TJobControl, ACancelWhileIdleAffectsNoLaterJob) {
  for (const bool AfterAJob : {false, true}) {
    SCOPED_TRACE(AfterAJob ? "idle after a job" : "idle before any job");
    TPlainRun Earlier, Later;
    auto Thread = testsupport::MakeWatchedThread<TWorker>();
    if (AfterAJob) {
      Thread->PostJob(Earlier.Job());
      ASSERT_TRUE(Signalled(Earlier.Done)) << "the first job never ran";
    }
    Thread->CancelJob();
    Thread->CancelJob();
    Thread->PostJob(Later.Job());
    ASSERT_TRUE(Signalled(Later.Done)) << "the job posted after the idle cancel never ran";
    EXPECT_FALSE(Later.CancelledAtStart) << "a cancel made while idle reached a later job";
    EXPECT_FALSE(Later.CancelledAtEnd) << "a cancel made while idle reached a later job";
    EXPECT_GE(Later.PauseMs.load(), 20.0) << "the later job's pause was cut short";
  }
}

// The stop reaches a job that pauses in its control's Sleep and one that only
// polls Cancelled().
TEST(TJobControl, StoppingTheThreadCancelsTheRunningJobsControl) {
  for (const bool Pauses : {true, false}) {
    SCOPED_TRACE(Pauses ? "job pausing in Sleep" : "job polling Cancelled()");
    TEvent Running;
    std::atomic<std::int64_t> Worker{0};
    std::atomic<bool> SawCancel{false};
    auto Thread = testsupport::MakeWatchedThread<TWorker>();
    Thread->PostJob([&, Pauses](TJobControl& Control) {
      Worker = testsupport::ThisSystemThread();
      Running.SetEvent();
      if (Pauses) {
        Control.Sleep(JobBoundMs);
      } else {
        const auto Start = std::chrono::steady_clock::now();
        while (!Control.Cancelled() && MsSince(Start) < JobBoundMs) std::this_thread::yield();
      }
      SawCancel = Control.Cancelled();
    });
    ASSERT_TRUE(Signalled(Running)) << "the job never began";
    if (Pauses) {
      ASSERT_TRUE(testsupport::WaitUntilAsleep(Worker.load()))
          << "the job never went to sleep inside its pause";
    }
    const auto Start = std::chrono::steady_clock::now();
    Thread.reset();
    EXPECT_TRUE(SawCancel) << "the running job's control never said it was cancelled";
    EXPECT_LT(MsSince(Start), SliceBoundMs)
        << "stopping the thread did not end the job within one slice";
  }
}

// Each round, with a cancellable job holding the worker, a post and a cancel
// are made at the same moment from two threads. The cancel hits the running
// job whatever the order; the post is never lost and its job starts
// uncancelled.
TEST(TJobControl, ACancelRacingWithAPostHitsTheRunningJobAndNeverLosesThePost) {
  constexpr int Rounds = 2000;
  TEvent Go, Cancelled, Quit;
  auto Thread = testsupport::MakeWatchedThread<TWorker>();
  TWorker* Raw = Thread.get();
  std::thread Canceller([&] {
    for (;;) {
      if (!Signalled(Go)) return;  // the test gave up
      Go.ResetEvent();
      if (Quit.WaitFor(0) == platform::TWaitResult::wrSignaled) return;
      Raw->CancelJob();
      Cancelled.SetEvent();
    }
  });
  int Completed = 0;
  std::string Failure;
  for (int Round = 1; Round <= Rounds && Failure.empty(); ++Round) {
    TEvent Holding, Gate, NextRan;
    std::atomic<bool> HolderCancelled{false}, NextCancelled{true};
    Thread->PostJob([&](TJobControl& Control) {
      Holding.SetEvent();
      Gate.WaitFor(JobBoundMs);
      HolderCancelled = Control.Cancelled();
    });
    if (!Signalled(Holding)) {
      Failure = "the holding job never began";
      break;
    }
    Go.SetEvent();
    Thread->PostJob([&](TJobControl& Control) {
      NextCancelled = Control.Cancelled();
      NextRan.SetEvent();
    });
    const bool CancelMade = Signalled(Cancelled);
    Cancelled.ResetEvent();
    Gate.SetEvent();
    if (!CancelMade) {
      Failure = "the canceller never made its cancel";
    } else if (!Signalled(NextRan)) {
      Failure = "the job posted as the cancel was made never ran";
    } else if (!HolderCancelled) {
      Failure = "the cancel missed the job that was running";
    } else if (NextCancelled) {
      Failure = "the cancel reached the job posted beside it";
    } else {
      ++Completed;
    }
  }
  Quit.SetEvent();
  Go.SetEvent();
  Canceller.join();
  EXPECT_EQ(Completed, Rounds) << "round " << Completed + 1 << ": " << Failure;
}

// Each pause starts a few tens of nanoseconds before a millisecond boundary of
// the clock the tick counter follows (on Linux), sweeping the moment across
// it: a pause that trusted the counter's first reading would end up to a
// millisecond early. 50 and 60 ms take more than one slice.
TEST(TJobControl, SleepWithoutACancelIsNeverShorterThanAsked) {
  struct TCase {
    std::int32_t Ms;
    int Attempts;
    std::atomic<int> Short{0};
    std::atomic<double> Shortest{1e9};
  } Cases[] = {{1, 100}, {50, 12}, {60, 24}};
  TEvent Done;
  auto Thread = testsupport::MakeWatchedThread<TWorker>();
  Thread->PostJob([&](TJobControl& Control) {
    auto NowNs = [] {
      const auto Now = std::chrono::steady_clock::now().time_since_epoch();
      return std::chrono::duration_cast<std::chrono::nanoseconds>(Now).count();
    };
    for (TCase& Case : Cases) {
      double Shortest = 1e9;
      for (int Attempt = 0; Attempt < Case.Attempts; ++Attempt) {
        const long long Lead = 20 + 10 * (Attempt % 12);  // 20..130 ns before the boundary
        const long long Target = (NowNs() / 1000000 + 1) * 1000000 - Lead;
        while (NowNs() < Target) {
        }
        const auto Start = std::chrono::steady_clock::now();
        Control.Sleep(Case.Ms);
        const double Took = MsSince(Start);
        Shortest = std::min(Shortest, Took);
        if (Took < Case.Ms) ++Case.Short;
      }
      Case.Shortest = Shortest;
    }
    Done.SetEvent();
  });
  ASSERT_TRUE(Signalled(Done, std::chrono::milliseconds(30000))) << "the pausing job never ended";
  for (const TCase& Case : Cases) {
    EXPECT_EQ(Case.Short.load(), 0)
        << Case.Ms << " ms asked, shortest pause " << Case.Shortest.load() << " ms";
  }
}

// A cancellable job and a plain one share the one slot: the one posted last
// before the thread wakes runs, once, and the other not at all.
TEST(TJobControl, PostsOfBothKindsCoalesceIntoTheOneSlot) {
  for (const bool CancellableLast : {true, false}) {
    SCOPED_TRACE(CancellableLast ? "cancellable job posted last" : "plain job posted last");
    TEvent Busy, Gate, Drained;
    std::atomic<int> PlainRuns{0}, CancellableRuns{0};
    auto Thread = testsupport::MakeWatchedThread<TWorker>();
    Thread->PostJob([&] {
      Busy.SetEvent();
      Gate.WaitFor(JobBoundMs);
    });
    ASSERT_TRUE(Signalled(Busy)) << "the gate job never began";
    auto Plain = [&] { ++PlainRuns; };
    auto Cancellable = [&](TJobControl&) { ++CancellableRuns; };
    if (CancellableLast) {
      Thread->PostJob(Plain);
      Thread->PostJob(Cancellable);
    } else {
      Thread->PostJob(Cancellable);
      Thread->PostJob(Plain);
    }
    Gate.SetEvent();
    // Once the gate's rerun is over, nothing else is pending: a job to gate on.
    ASSERT_TRUE(testsupport::Eventually([&] { return PlainRuns + CancellableRuns > 0; }))
        << "neither job posted during the gate job ran";
    Thread->PostJob([&] { Drained.SetEvent(); });
    ASSERT_TRUE(Signalled(Drained)) << "a job posted after the others never ran";
    EXPECT_EQ(PlainRuns.load(), CancellableLast ? 0 : 1);
    EXPECT_EQ(CancellableRuns.load(), CancellableLast ? 1 : 0);
  }
}

}  // namespace
