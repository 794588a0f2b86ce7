// SPDX-License-Identifier: MIT
// TSimpleThread: the job slot, the wake protocol, reports, the abortable
// pause and the stop order.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "Pump.h"
#include "Waits.h"
#include "simplethreads/framework/uSimpleThread.h"
#include "simplethreads/platform/MainThread.h"

using namespace simplethreads;

using platform::TEvent;
using testsupport::Eventually;
using testsupport::MsSince;
using testsupport::Signalled;
using testsupport::TWatchdog;

// How long a gated job holds its gate at the most: past it the job goes on,
// so that a test that failed before opening the gate still stops its thread
// before the destruction's watchdog (10 s) gives up. The test's own waits
// (WaitBound, 5 s) are shorter.
constexpr std::uint32_t GateBoundMs = 8000;

namespace {

// A worker that counts its hooks and exposes the protected operations.
class TProbe : public TSimpleThread {
 public:
  explicit TProbe(bool AInitCOM = false) : TSimpleThread(AInitCOM) {}

  std::atomic<int> Before{0}, After{0}, Exceptions{0};
  std::string LastException;  // worker thread, read after a gated report
  TEvent LoopStarted;

  using TSimpleThread::AbortableSleep;

 protected:
  void DoBeforeLoop() override {
    ++Before;
    LoopStarted.SetEvent();
  }
  void DoAfterLoop() override { ++After; }
  void DoException(const platform::Exception& E) override {
    LastException = E.what();
    ++Exceptions;
  }
};

// Collects the reports raised on OnMessage; Arrived is set on each one.
struct TReports {
  std::mutex Mutex;
  std::vector<std::string> Texts;
  TEvent Arrived;
  TMessageEvent Handler() {
    return [this](const std::string& Msg) {
      {
        std::lock_guard<std::mutex> Guard(Mutex);
        Texts.push_back(Msg);
      }
      Arrived.SetEvent();
    };
  }
};

TEST(TSimpleThread, PostsThatLandDuringAJobCoalesceIntoOneMoreRun) {
  // Declared before the thread: they outlive its jobs on every path.
  TEvent Gate, Busy;
  std::atomic<int> GateRuns{0}, FirstRuns{0}, LastRuns{0};
  TEvent LastRan, Drained;
  auto Thread = testsupport::MakeWatchedThread<TProbe>();
  Thread->PostJob([&] {
    ++GateRuns;
    Busy.SetEvent();
    Gate.WaitFor(GateBoundMs);
  });
  ASSERT_TRUE(Signalled(Busy)) << "the gate job never began";
  // Both land while the gate job runs: only the last one runs, once.
  Thread->PostJob([&] { ++FirstRuns; });
  Thread->PostJob([&] {
    ++LastRuns;
    LastRan.SetEvent();
  });
  Gate.SetEvent();
  ASSERT_TRUE(Signalled(LastRan)) << "the job posted last never ran after the gate job";
  // A job to gate on: once it has run, nothing else is pending.
  Thread->PostJob([&] { Drained.SetEvent(); });
  ASSERT_TRUE(Signalled(Drained)) << "a job posted after the others never ran";
  EXPECT_EQ(GateRuns.load(), 1);
  EXPECT_EQ(FirstRuns.load(), 0);
  EXPECT_EQ(LastRuns.load(), 1);
}

TEST(TSimpleThread, NoPostIsEverLost) {
  // Each round posts as soon as the previous job has signalled, while the
  // worker may still be leaving it: a lost post is a round that never ends.
  constexpr int Rounds = 20000;
  auto Thread = testsupport::MakeWatchedThread<TProbe>();
  std::atomic<int> Ran{0};
  TEvent Signalled;
  int Completed = 0;
  for (int I = 1; I <= Rounds; ++I) {
    Thread->PostJob([&, I] {
      Ran = I;
      Signalled.SetEvent();
    });
    // A job may also run once more when a post lands after its reset, so the
    // event alone does not say which round it came from: Ran does.
    bool Stuck = false;
    while (Ran.load() < I && !Stuck) {
      Stuck = Signalled.WaitFor(10000) != platform::TWaitResult::wrSignaled;
      Signalled.ResetEvent();
    }
    if (Stuck) break;
    ++Completed;
  }
  EXPECT_EQ(Completed, Rounds) << "the post of round " << Completed + 1 << " never ran";
}

TEST(TSimpleThread, AnIdleThreadStoppedRunsEachHookOnceAndNoJob) {
  auto Thread = testsupport::MakeWatchedThread<TProbe>();
  // The body began before the stop.
  ASSERT_TRUE(Signalled(Thread->LoopStarted)) << "the thread's body never began";
  {
    TWatchdog Guard("stopping an idle thread never returned");
    Thread->StopThread();
  }
  EXPECT_EQ(Thread->Before.load(), 1);
  EXPECT_EQ(Thread->After.load(), 1);
  EXPECT_EQ(Thread->Exceptions.load(), 0);
}

// Requests termination from its constructor: the request comes before the
// new thread begins, so the body, hooks included, is skipped.
class TStoppedAtBirth : public TProbe {
 public:
  TStoppedAtBirth() { Terminate(); }
};

TEST(TSimpleThread, ATerminateRequestBeforeTheBodyBeganSkipsBothHooks) {
  auto Thread = testsupport::MakeWatchedThread<TStoppedAtBirth>();
  std::atomic<int> Ran{0};
  Thread->PostJob([&] { ++Ran; });  // stored, never run
  {
    TWatchdog Guard("stopping a thread whose body was skipped never returned");
    Thread->StopThread();
  }
  EXPECT_TRUE(Thread->Finished());
  EXPECT_EQ(Thread->Before.load(), 0);
  EXPECT_EQ(Thread->After.load(), 0);
  EXPECT_EQ(Ran.load(), 0);
}

TEST(TSimpleThread, AReportedExceptionHasTheExactTextAndTheThreadServesOn) {
  TReports Reports;  // outlives the thread that reports to it
  TEvent NextRan;
  auto Thread = testsupport::MakeWatchedThread<TProbe>();
  Thread->SetTagID(-7);
  Thread->SetOnMessage(Reports.Handler());
  Thread->PostJob([] { throw std::runtime_error("no luck"); });
  ASSERT_TRUE(Signalled(Reports.Arrived)) << "the job's exception was never reported";

  Thread->PostJob([&] { NextRan.SetEvent(); });
  EXPECT_TRUE(Signalled(NextRan)) << "the thread served no job after the report";
  std::lock_guard<std::mutex> Guard(Reports.Mutex);
  ASSERT_EQ(Reports.Texts.size(), 1u);
  EXPECT_EQ(Reports.Texts[0], "ClassName:TProbe\r\nTagID:-7\r\nErrMsg:no luck\r\n");
  EXPECT_EQ(Thread->Exceptions.load(), 1);
  EXPECT_EQ(Thread->LastException, "no luck");
}

TEST(TSimpleThread, WithNoReceiverAReportIsDroppedAndTheThreadServesOn) {
  TEvent Failed, NextRan;
  auto Thread = testsupport::MakeWatchedThread<TProbe>();
  Thread->PostJob([&] {
    Failed.SetEvent();
    throw std::logic_error("unheard");
  });
  ASSERT_TRUE(Signalled(Failed)) << "the failing job never ran";
  Thread->PostJob([&] { NextRan.SetEvent(); });
  EXPECT_TRUE(Signalled(NextRan)) << "the thread served no job after the dropped report";
  EXPECT_EQ(Thread->Exceptions.load(), 1);
}

// Something a job or a receiver captures, whose destructor calls back into
// the thread (a handle that cancels its job when dropped, a destructor that
// posts); Dropped is set once it has.
struct TCallsBackOnDrop {
  std::function<void()> Call;
  TEvent* Dropped;
  ~TCallsBackOnDrop() {
    Call();
    Dropped->SetEvent();
  }
};

// What replaces a job or a receiver held by the thread, and what the
// replaced one's destructor calls. The replaced job waits in the slot behind
// a gated job, so that the slot holds its last copy and the replacing call
// destroys it.
TEST(TSimpleThread, AReplacedJobOrReceiverMayCallTheThreadFromItsDestructor) {
  enum TReplaced { PlainJob, CancellableJob, Receiver };
  enum TBy { PlainPost, CancellablePost, NewReceiver };
  enum TCall { Cancel, Post, ReadReceiver, SetReceiver };
  struct TCase {
    const char* Name;
    TReplaced Replaced;
    TBy By;
    TCall Call;
  } Cases[] = {
      {"a plain job, by a plain post, cancelling", PlainJob, PlainPost, Cancel},
      {"a cancellable job, by a plain post, posting", CancellableJob, PlainPost, Post},
      {"a plain job, by a cancellable post, setting the receiver", PlainJob, CancellablePost,
       SetReceiver},
      {"the receiver, by a new one, reading the receiver", Receiver, NewReceiver, ReadReceiver},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TEvent Gate, Busy, Dropped, LastRan;
    auto Thread = testsupport::MakeWatchedThread<TProbe>();
    TProbe& T = *Thread;
    auto Drop = std::make_shared<TCallsBackOnDrop>();
    Drop->Dropped = &Dropped;
    Drop->Call = [&T, &LastRan, Call = Case.Call] {
      switch (Call) {
        case Cancel:
          T.CancelJob();
          break;
        case Post:
          T.PostJob([&LastRan] { LastRan.SetEvent(); });
          break;
        case ReadReceiver:
          (void)T.OnMessage();
          break;
        case SetReceiver:
          T.SetOnMessage(nullptr);
          break;
      }
    };
    if (Case.Replaced == Receiver) {
      T.SetOnMessage([Drop](const std::string&) {});
    } else {
      T.PostJob([&] {
        Busy.SetEvent();
        Gate.WaitFor(GateBoundMs);
      });
      ASSERT_TRUE(Signalled(Busy)) << "the gated job never began";
      if (Case.Replaced == PlainJob) {
        T.PostJob([Drop] {});
      } else {
        T.PostJob([Drop](TJobControl&) {});
      }
    }
    Drop.reset();  // the thread holds the last copy
    {
      TWatchdog Guard(
          "the call replacing a job or receiver whose destructor calls the thread "
          "never returned");
      switch (Case.By) {
        case PlainPost:
          // Where the destructor posts, its job is the one posted last.
          T.PostJob([&LastRan, Last = Case.Call != Post] {
            if (Last) LastRan.SetEvent();
          });
          break;
        case CancellablePost:
          T.PostJob([&LastRan](TJobControl&) { LastRan.SetEvent(); });
          break;
        case NewReceiver:
          T.SetOnMessage([](const std::string&) {});
          break;
      }
    }
    EXPECT_TRUE(Signalled(Dropped, std::chrono::milliseconds(0)))
        << "the replacing call returned before the replaced one was destroyed";
    Gate.SetEvent();
    if (Case.Replaced == Receiver) T.PostJob([&LastRan] { LastRan.SetEvent(); });
    EXPECT_TRUE(Signalled(LastRan)) << "the job posted last never ran";
  }
}

// A job whose copy throws: the worker's copy as it takes the job from the
// slot fails, which is reported like a failing job, and the thread serves on.
struct TCopyThrows {
  std::shared_ptr<std::atomic<bool>> Throw = std::make_shared<std::atomic<bool>>(false);
  TCopyThrows() = default;
  TCopyThrows(TCopyThrows&&) noexcept = default;
  TCopyThrows(const TCopyThrows& Other) : Throw(Other.Throw) {
    if (*Throw) throw std::bad_alloc();
  }
  void operator()() const {}
  void operator()(TJobControl&) const {}
};

TEST(TSimpleThread, AJobWhoseCopyThrowsIsReportedAndTheThreadServesOn) {
  for (const bool Cancellable : {false, true}) {
    SCOPED_TRACE(Cancellable ? "cancellable job" : "plain job");
    TReports Reports;
    TEvent NextRan;
    auto Thread = testsupport::MakeWatchedThread<TProbe>();
    Thread->SetOnMessage(Reports.Handler());
    TCopyThrows Job;
    Job.Throw->store(true);  // posting moves the job; the worker's copy throws
    if (Cancellable) {
      Thread->PostJob(TCancellableJob(std::move(Job)));
    } else {
      Thread->PostJob(TJobEvent(std::move(Job)));
    }
    ASSERT_TRUE(Signalled(Reports.Arrived)) << "the failed copy of the job was never reported";
    Thread->PostJob([&] { NextRan.SetEvent(); });
    EXPECT_TRUE(Signalled(NextRan)) << "the thread served no job after the failed copy";
    EXPECT_EQ(Thread->FatalException(), nullptr);
    std::lock_guard<std::mutex> Guard(Reports.Mutex);
    ASSERT_EQ(Reports.Texts.size(), 1u);
    EXPECT_EQ(Reports.Texts[0], std::string("ClassName:TProbe\r\nTagID:0\r\nErrMsg:") +
                                    std::bad_alloc().what() + "\r\n");
  }
}

// Jobs whose failure ends the loop: an object that is not a std::exception,
// and a std::exception raised while a report is being raised.
TEST(TSimpleThread, AFailureTheLoopDoesNotCatchEndsTheThreadWithoutDoAfterLoop) {
  struct TCase {
    const char* Name;
    bool ThrowingReceiver;
  } Cases[] = {{"other exception object", false}, {"throwing OnMessage receiver", true}};
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    auto Thread = testsupport::MakeWatchedThread<TProbe>();
    if (Case.ThrowingReceiver) {
      Thread->SetOnMessage([](const std::string&) { throw std::runtime_error("receiver failed"); });
      Thread->PostJob([] { throw std::runtime_error("job failed"); });
    } else {
      Thread->PostJob([] { throw 42; });
    }
    // The thread ends by itself.
    ASSERT_TRUE(Eventually([&] { return Thread->Finished(); }))
        << "the thread went on serving after the failure";
    Thread->WaitFor();
    std::atomic<int> Later{0};
    Thread->PostJob([&] { ++Later; });  // stored and woken, never run
    EXPECT_EQ(Thread->After.load(), 0);
    ASSERT_NE(Thread->FatalException(), nullptr);
    if (Case.ThrowingReceiver) {
      try {
        std::rethrow_exception(Thread->FatalException());
      } catch (const std::runtime_error& E) {
        EXPECT_STREQ(E.what(), "receiver failed");
      }
    } else {
      EXPECT_THROW(std::rethrow_exception(Thread->FatalException()), int);
    }
    Thread.reset();  // destruction still completes
    EXPECT_EQ(Later.load(), 0);
  }
}

TEST(TSimpleThread, AbortableSleepReturnsAtOnceWhenThereIsNothingToWaitFor) {
  auto Thread = testsupport::MakeWatchedThread<TProbe>();
  // 0, a negative time, and any time once aborted: no pause at all (well
  // under one 50 ms slice, with room for a loaded machine).
  const auto Start = std::chrono::steady_clock::now();
  Thread->AbortableSleep(0);
  Thread->AbortableSleep(-1000);
  Thread->RequestAbort();
  Thread->AbortableSleep(60000);
  EXPECT_LT(MsSince(Start), 1000.0);
}

// The abort flag is never cleared: an abort requested while the thread idles
// is still set when the next job starts, and that job's pause returns at once
// instead of lasting its 10 s.
TEST(TSimpleThread, AnAbortRequestedWhileIdleIsSeenByTheNextJob) {
  TEvent JobDone;
  std::atomic<bool> SawAbort{false};
  std::atomic<double> PauseMs{-1.0};
  auto Thread = testsupport::MakeWatchedThread<TProbe>();
  TProbe* Raw = Thread.get();
  ASSERT_TRUE(Signalled(Thread->LoopStarted)) << "the thread's body never began";
  Thread->RequestAbort();
  Thread->PostJob([&, Raw] {
    SawAbort = Raw->Aborted();
    const auto Start = std::chrono::steady_clock::now();
    Raw->AbortableSleep(10000);
    PauseMs = MsSince(Start);
    JobDone.SetEvent();
  });
  ASSERT_TRUE(Signalled(JobDone))
      << "the job's 10 s pause did not return at once after an abort requested before the job";
  EXPECT_TRUE(SawAbort) << "the job did not see the abort requested while the thread idled";
  EXPECT_LT(PauseMs.load(), 1000.0);  // no pause at all, generously
}

TEST(TSimpleThread, AbortableSleepPausesAtLeastItsTime) {
  auto Thread = testsupport::MakeWatchedThread<TProbe>();
  // Under one 50 ms slice a pause lasts its whole time; a longer one is
  // measured on the tick counter, which counts whole milliseconds.
  const struct {
    int Ms;
    double AtLeast;
  } Cases[] = {{1, 1.0}, {5, 5.0}, {30, 30.0}, {120, 119.0}};
  for (const auto& Case : Cases) {
    const auto Start = std::chrono::steady_clock::now();
    Thread->AbortableSleep(Case.Ms);
    EXPECT_GE(MsSince(Start), Case.AtLeast) << Case.Ms;
  }
}

// A pause shorter than a slice lasts its whole time even when the tick counter
// moves on just as the pause begins: each attempt starts a few tens of
// nanoseconds before a millisecond boundary of the clock the counter follows
// (on Linux), sweeping the moment across the boundary.
TEST(TSimpleThread, AShortPauseIsNeverCutByATickThatChangesAsItBegins) {
  auto Thread = testsupport::MakeWatchedThread<TProbe>();
  auto NowNs = [] {
    const auto Now = std::chrono::steady_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Now).count();
  };
  int Short = 0;
  double Shortest = 1e9;
  for (int Attempt = 0; Attempt < 400; ++Attempt) {
    const long long Lead = 20 + 10 * (Attempt % 12);  // 20..130 ns before the boundary
    const long long Target = (NowNs() / 1000000 + 1) * 1000000 - Lead;
    while (NowNs() < Target) {
    }
    const auto Start = std::chrono::steady_clock::now();
    Thread->AbortableSleep(1);
    const double Took = MsSince(Start);
    Shortest = std::min(Shortest, Took);
    if (Took < 1.0) ++Short;
  }
  EXPECT_EQ(Short, 0) << "shortest pause " << Shortest << " ms";
}

TEST(TSimpleThread, DestroyingTheThreadDuringAPauseEndsTheJobWithinASlice) {
  TEvent Pausing;
  std::atomic<bool> JobFinished{false};
  std::atomic<int> Runs{0};
  auto Thread = testsupport::MakeWatchedThread<TProbe>();
  TProbe* Raw = Thread.get();
  Thread->PostJob([&, Raw] {
    ++Runs;
    Pausing.SetEvent();
    Raw->AbortableSleep(60000);
    JobFinished = true;
  });
  ASSERT_TRUE(Signalled(Pausing)) << "the pausing job never began";
  const auto Start = std::chrono::steady_clock::now();
  {
    TWatchdog Guard("destroying the thread did not end its 60 s pause");
    Thread.reset();
  }
  EXPECT_TRUE(JobFinished);           // the job was let finish before destruction returned
  EXPECT_EQ(Runs.load(), 1);          // the stop's wake-up did not run the job again
  EXPECT_LT(MsSince(Start), 2000.0);  // one 50 ms slice, generously
}

// The destruction lands while the job is blocked inside the sleep of its pause
// (not before the pause began), so a pause that slept its whole remainder at
// once would hold the destruction for 10 s.
TEST(TSimpleThread, DestroyingTheThreadWhileItSleepsInAPauseEndsThePauseWithinASlice) {
  TEvent Pausing;
  std::atomic<std::int64_t> Worker{0};
  std::atomic<bool> JobFinished{false};
  auto Thread = testsupport::MakeWatchedThread<TProbe>();
  TProbe* Raw = Thread.get();
  Thread->PostJob([&, Raw] {
    Worker = testsupport::ThisSystemThread();
    Pausing.SetEvent();
    Raw->AbortableSleep(10000);  // the job's only timed sleep
    JobFinished = true;
  });
  ASSERT_TRUE(Signalled(Pausing)) << "the pausing job never began";
  ASSERT_TRUE(testsupport::WaitUntilAsleep(Worker.load()))
      << "the job never went to sleep inside its pause";
  const auto Start = std::chrono::steady_clock::now();
  Thread.reset();
  EXPECT_TRUE(JobFinished);
  EXPECT_LT(MsSince(Start), 2000.0)
      << "the abort did not end the 10 s pause within one 50 ms slice (bound generous)";
}

TEST(TSimpleThread, AJobMayCallTheMainThreadWhileTheMainThreadStopsIt) {
  TEvent AboutToCall;
  std::atomic<bool> RanOnMain{false};
  auto Thread = testsupport::MakeWatchedThread<TProbe>();
  Thread->PostJob([&] {
    AboutToCall.SetEvent();
    platform::Synchronize([&] { RanOnMain = platform::IsMainThread(); });
  });
  ASSERT_TRUE(Signalled(AboutToCall)) << "the calling job never began";
  {
    TWatchdog Guard("the join never ran the job's main-thread call");
    Thread.reset();  // the join runs the job's main-thread call
  }
  EXPECT_TRUE(RanOnMain);
}

TEST(TSimpleThread, WithCOMRequestedTheThreadServesAsUsual) {
  TEvent Ran;
  auto Thread = testsupport::MakeWatchedThread<TProbe>(true);
  Thread->PostJob([&] { Ran.SetEvent(); });
  EXPECT_TRUE(Signalled(Ran)) << "a thread with COM requested never ran its job";
  Thread.reset();
}

}  // namespace
