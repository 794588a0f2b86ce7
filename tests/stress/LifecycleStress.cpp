// SPDX-License-Identifier: MIT
// Start and stop. Thousands of worker threads are created and destroyed at
// once, or just after their first job. Destruction must never hang and must
// wait for the body to end; the hooks run both or neither (once each when the
// body began before the terminate request, not at all when it did not); no job
// runs after the terminate request.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "Pump.h"
#include "StressSupport.h"
#include "Waits.h"
#include "simplethreads/framework/uSimpleThread.h"
#include "simplethreads/platform/Event.h"
#include "simplethreads/platform/Thread.h"

using namespace simplethreads;

namespace {

constexpr std::uint32_t kHangMs = 20000;

// What one thread object did. Outlives the object.
struct TProbeLog {
  std::atomic<int> Before{0};
  std::atomic<int> After{0};
  std::atomic<int> Jobs{0};
  std::atomic<int> LateJobs{0};
  // Read by the object's destructor, which runs after the join: the body
  // must have ended by then, with its hooks balanced.
  std::atomic<bool> TornAtDestruction{false};
  platform::TEvent JobRan;
  platform::TEvent BodyBegan;  // set by DoBeforeLoop
};

class TProbeThread final : public TSimpleThread {
 public:
  TProbeThread(TProbeLog& ALog, bool AInitCOM, unsigned ABeforeSpin, unsigned AAfterSpin)
      : TSimpleThread(AInitCOM), FLog(ALog), FBeforeSpin(ABeforeSpin), FAfterSpin(AAfterSpin) {}

 protected:
  ~TProbeThread() override {
    if (!Finished() || FLog.Before.load() != FLog.After.load()) FLog.TornAtDestruction.store(true);
  }
  void DoBeforeLoop() override {
    FLog.Before.fetch_add(1);
    FLog.BodyBegan.SetEvent();
    stress::Spin(FBeforeSpin);  // still here, at times, when the stop comes
  }
  void DoAfterLoop() override {
    // The last act of the body, delayed so that a destructor that does not
    // wait for the end would see it missing.
    stress::Spin(FAfterSpin);
    FLog.After.fetch_add(1);
  }

 private:
  friend struct platform::TThreadDeleter;
  TProbeLog& FLog;
  const unsigned FBeforeSpin;
  const unsigned FAfterSpin;
};

enum class TScenario {
  kIdle,            // created and destroyed at once
  kPostAndDestroy,  // a job posted, then destroyed at once
  kAfterFirstJob,   // destroyed as soon as its first job has run
};

struct TTally {
  std::atomic<long> Rounds{0};
  std::atomic<long> BodySkipped{0};  // terminate came before the body began
  std::atomic<long> JobsRun{0};
  std::atomic<long> Faults{0};
  std::atomic<long> Hangs{0};

  void Fault(const char* What, const TProbeLog& Log) {
    if (Faults.fetch_add(1) < 10) {
      ADD_FAILURE() << What << ": before " << Log.Before.load() << ", after " << Log.After.load()
                    << ", jobs " << Log.Jobs.load() << ", late jobs " << Log.LateJobs.load();
    }
  }
};

void RunOne(TScenario Scenario, stress::TRandom& Random, TTally& Tally) {
  TProbeLog Log;
  {
    auto Thread =
        platform::MakeThread<TProbeThread>(Log, Random.Chance(50), unsigned(Random.Between(0, 300)),
                                           unsigned(Random.Between(0, 3000)));
    // The terminate request lands before the body begins (usually, when
    // destroyed at once), or just after it began (gated on DoBeforeLoop), or
    // somewhere later (after a random spin).
    auto HeadStart = [&] {
      switch (Random.Between(0, 2)) {
        case 0:
          break;
        case 1:
          if (Log.BodyBegan.WaitFor(kHangMs) != platform::TWaitResult::wrSignaled) {
            Tally.Hangs.fetch_add(1);
            Tally.Fault("body never began", Log);
          }
          break;
        default:
          stress::Spin(unsigned(Random.Between(0, 200000)));
      }
    };
    switch (Scenario) {
      case TScenario::kIdle:
        HeadStart();
        break;
      case TScenario::kPostAndDestroy:
        Thread->PostJob([&Log] {
          Log.Jobs.fetch_add(1);
          Log.JobRan.SetEvent();
        });
        HeadStart();
        break;
      case TScenario::kAfterFirstJob:
        Thread->PostJob([&Log] {
          Log.Jobs.fetch_add(1);
          Log.JobRan.SetEvent();
        });
        if (Log.JobRan.WaitFor(kHangMs) != platform::TWaitResult::wrSignaled) {
          Tally.Hangs.fetch_add(1);
          Tally.Fault("first job never ran", Log);
        }
        // The job has run and the worker is finishing it or back in its wait.
        // From the terminate request on, nothing may run the slot again: not
        // this post, nor the wake that destruction makes.
        Thread->Terminate();
        Thread->PostJob([&Log] { Log.LateJobs.fetch_add(1); });
        break;
    }
  }  // destruction: abort, terminate, wake, join, then the object goes

  Tally.Rounds.fetch_add(1);
  const int Before = Log.Before.load(), After = Log.After.load(), Jobs = Log.Jobs.load();
  if (Log.TornAtDestruction.load()) Tally.Fault("destroyed before its body ended", Log);
  if (Before != After || Before > 1) Tally.Fault("hooks not run both or neither, once", Log);
  if (Log.LateJobs.load() != 0) Tally.Fault("a job ran after the terminate request", Log);
  if (Jobs > 1) Tally.Fault("a job ran twice", Log);
  if (Jobs == 1 && Before == 0) Tally.Fault("a job ran outside the loop", Log);
  switch (Scenario) {
    case TScenario::kIdle:
      if (Jobs != 0) Tally.Fault("an idle thread ran a job", Log);
      break;
    case TScenario::kPostAndDestroy:
      break;
    case TScenario::kAfterFirstJob:
      if (Jobs != 1 || Before != 1)
        Tally.Fault("the first job did not run once inside the loop", Log);
      break;
  }
  if (Before == 0) Tally.BodySkipped.fetch_add(1);
  Tally.JobsRun.fetch_add(Jobs);
}

// Creator threads each make and destroy their share of the threads; several
// at once, so creation, start-up and destruction overlap across objects.
void Campaign(const char* Name, TScenario Scenario, int Count) {
  const int Creators = 4;
  const std::uint32_t Seed = stress::Seed();
  TTally Tally;
  const auto Start = std::chrono::steady_clock::now();
  std::vector<std::thread> Threads;
  for (int C = 0; C < Creators; ++C) {
    Threads.emplace_back([&, C] {
      stress::TRandom Random(Seed + std::uint32_t(C));
      for (int I = C; I < Count; I += Creators) RunOne(Scenario, Random, Tally);
    });
  }
  {
    // A creation or destruction that hangs keeps its creator from ending.
    testsupport::TWatchdog Guard("a creator never finished its threads",
                                 std::chrono::milliseconds(300000));
    for (auto& T : Threads) T.join();
  }
  const double Ms = testsupport::MsSince(Start);
  stress::Report("%s: build %s, seed %u, %ld threads in %.0f ms: body skipped %ld, jobs run %ld",
                 Name, stress::BuildKind(), Seed, Tally.Rounds.load(), Ms, Tally.BodySkipped.load(),
                 Tally.JobsRun.load());
  EXPECT_EQ(Tally.Rounds.load(), Count);
  EXPECT_EQ(Tally.Faults.load(), 0);
  EXPECT_EQ(Tally.Hangs.load(), 0);
}

}  // namespace

TEST(LifecycleStress, CreatedAndDestroyedAtOnce) {
  Campaign("idle", TScenario::kIdle, stress::ScaledOnRequest(2000, 100));
  stress::ExpectNoLeaks();
}

TEST(LifecycleStress, PostedAndDestroyedAtOnce) {
  Campaign("post-then-destroy", TScenario::kPostAndDestroy, stress::ScaledOnRequest(2000, 100));
  stress::ExpectNoLeaks();
}

TEST(LifecycleStress, DestroyedJustAfterTheFirstJob) {
  Campaign("after-first-job", TScenario::kAfterFirstJob, stress::ScaledOnRequest(2000, 100));
  stress::ExpectNoLeaks();
}
