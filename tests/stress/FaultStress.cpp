// SPDX-License-Identifier: MIT
// Faults. Actions, jobs and receivers that throw, mixed at random among
// ordinary ones: the dispatcher keeps delivering the rest in order and
// releases every item once; a worker reports each std::exception and keeps
// serving; any other thrown object ends the worker's loop, and the object
// still destroys cleanly. Nothing leaks.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Pump.h"
#include "StressSupport.h"
#include "Waits.h"
#include "simplethreads/framework/uManagementBase.h"
#include "simplethreads/framework/uSimpleThread.h"
#include "simplethreads/framework/uSimpleUI.h"
#include "simplethreads/platform/Event.h"
#include "simplethreads/platform/MainThread.h"
#include "simplethreads/platform/Text.h"
#include "simplethreads/platform/Thread.h"
#include "simplethreads/testing/uTestLoop.h"

using namespace simplethreads;

namespace {

constexpr std::uint32_t kHangMs = 20000;

// Thrown by jobs and actions that are meant to fail; not a std::exception.
struct TForeign {
  int Code;
};

class EStress : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class TKind : std::uint8_t { kPlain, kThrowOnExecute, kThrowOnRelease, kThrowOnBoth };

struct TFaultLoad {
  std::vector<TKind> Kinds;
  std::vector<std::atomic<std::uint8_t>> Executed;  // per item: times its execute action began
  std::vector<std::atomic<std::uint8_t>> Released;  // per item: times its release action began
  long NextSeq = 0;                                 // main thread only
  std::atomic<long> OutOfOrder{0};
  std::atomic<long> ReleasedCount{0};
  std::atomic<long> LiveRecords{0};
  explicit TFaultLoad(std::size_t N) : Kinds(N), Executed(N), Released(N) {}
};

struct TFaultRec {
  TFaultLoad* Load;
  long Seq;
};

}  // namespace

// Execute and release actions that throw std::exceptions at random. Each
// failure is reported through the dispatcher's OnMessage; the items behind it
// are still delivered, in order, and every item is released exactly once.
TEST(FaultStress, ThrowingActionsDoNotStallTheDispatcher) {
  const int Items = stress::Scaled(20000, 2000);
  const std::uint32_t Seed = stress::Seed();
  stress::Report("actions: build %s, seed %u, %d items", stress::BuildKind(), Seed, Items);
  {
    TSimpleUIScope Scope;
    std::atomic<long> Reports{0}, BadReports{0};
    Scope.Dispatcher().SetOnMessage([&](const std::string& Msg) {
      Reports.fetch_add(1);
      if (Msg.rfind("ClassName:TSimpleUI\r\nTagID:0\r\nErrMsg:failing ", 0) != 0)
        BadReports.fetch_add(1);
      platform::NotifyMainThread();
    });
    TFaultLoad Load{std::size_t(Items)};
    stress::TRandom Random(Seed);
    long ExpectedReports = 0;
    for (auto& Kind : Load.Kinds) {
      const int Roll = Random.Between(0, 99);
      Kind = Roll < 10   ? TKind::kThrowOnExecute
             : Roll < 15 ? TKind::kThrowOnRelease
             : Roll < 18 ? TKind::kThrowOnBoth
                         : TKind::kPlain;
      // One report per failed pass: a release failure after an execute
      // failure is not reported again.
      if (Kind != TKind::kPlain) ++ExpectedReports;
    }

    std::thread Poster([&] {
      for (long Seq = 0; Seq < Items; ++Seq) {
        Load.LiveRecords.fetch_add(1);
        TSimpleUI::Post(
            new TFaultRec{&Load, Seq},
            [](void* Data) {
              auto* Rec = static_cast<TFaultRec*>(Data);
              TFaultLoad& L = *Rec->Load;
              if (L.NextSeq != Rec->Seq) L.OutOfOrder.fetch_add(1);
              L.NextSeq = Rec->Seq + 1;
              L.Executed[std::size_t(Rec->Seq)].fetch_add(1);
              const TKind Kind = L.Kinds[std::size_t(Rec->Seq)];
              if (Kind == TKind::kThrowOnExecute || Kind == TKind::kThrowOnBoth) {
                throw EStress("failing execute " + std::to_string(Rec->Seq));
              }
            },
            [](void* Data) {
              auto* Rec = static_cast<TFaultRec*>(Data);
              TFaultLoad& L = *Rec->Load;
              const long Seq = Rec->Seq;
              L.Released[std::size_t(Seq)].fetch_add(1);
              delete Rec;  // freed before the throw: the record must not leak
              L.LiveRecords.fetch_sub(1);
              L.ReleasedCount.fetch_add(1);
              platform::NotifyMainThread();
              const TKind Kind = L.Kinds[std::size_t(Seq)];
              if (Kind == TKind::kThrowOnRelease || Kind == TKind::kThrowOnBoth) {
                throw std::logic_error("failing release " + std::to_string(Seq));
              }
            });
      }
    });
    const auto Start = std::chrono::steady_clock::now();
    TTestLoop Loop;  // runs the deliveries from here on
    const bool AllDone = Loop.RunUntil(
        [&] { return Load.ReleasedCount.load() == Items && Reports.load() == ExpectedReports; },
        std::chrono::seconds(120));
    Poster.join();
    const double Ms = testsupport::MsSince(Start);
    stress::Report("actions: %d items, %ld failures reported, in %.0f ms", Items, Reports.load(),
                   Ms);
    EXPECT_TRUE(AllDone) << "released " << Load.ReleasedCount.load() << " of " << Items
                         << ", reports " << Reports.load() << " of " << ExpectedReports;
    EXPECT_EQ(Load.OutOfOrder.load(), 0);
    EXPECT_EQ(BadReports.load(), 0);
    long NotOnce = 0;
    for (int I = 0; I < Items; ++I) {
      if (Load.Executed[std::size_t(I)].load() != 1 || Load.Released[std::size_t(I)].load() != 1)
        ++NotOnce;
    }
    EXPECT_EQ(NotOnce, 0) << "items not executed and released exactly once";
    EXPECT_EQ(Load.LiveRecords.load(), 0);
  }
  stress::ExpectNoLeaks();
}

// A manager whose OnMessage receiver throws on some texts: the failing
// delivery is reported and dropped, the messages behind it still arrive in
// order, and every message record is freed (checked by LeakSanitizer).
TEST(FaultStress, ThrowingMessageReceiverDoesNotStallDelivery) {
  const int Messages = stress::Scaled(20000, 2000);
  const std::uint32_t Seed = stress::Seed();
  stress::Report("receiver: build %s, seed %u, %d messages", stress::BuildKind(), Seed, Messages);
  {
    TSimpleUIScope Scope;
    std::atomic<long> Reports{0};
    Scope.Dispatcher().SetOnMessage([&](const std::string&) {
      Reports.fetch_add(1);
      platform::NotifyMainThread();
    });
    struct TMgt final : TManagementBase {
      void Start() override {}
    };
    TMgt Mgt;
    stress::TRandom Random(Seed);
    std::vector<bool> Throws(static_cast<std::size_t>(Messages));
    long ExpectedThrows = 0;
    for (std::size_t I = 0; I < Throws.size(); ++I) {
      Throws[I] = Random.Chance(10);
      ExpectedThrows += Throws[I] ? 1 : 0;
    }
    long Next = 0, OutOfOrder = 0;  // main thread only
    std::atomic<long> Arrived{0};
    Mgt.SetOnMessage([&](const std::string& Msg) {
      const long Seq = std::stol(Msg);
      if (Seq != Next) ++OutOfOrder;
      Next = Seq + 1;
      Arrived.fetch_add(1);
      if (Throws[std::size_t(Seq)]) throw EStress("receiver refuses " + Msg);
    });
    std::thread Poster([&] {
      for (int Seq = 0; Seq < Messages; ++Seq) Mgt.PostMsg(std::to_string(Seq));
    });
    TTestLoop Loop;  // runs the deliveries from here on
    const bool AllDone = Loop.RunUntil(
        [&] { return Arrived.load() == Messages && Reports.load() == ExpectedThrows; },
        std::chrono::seconds(120));
    {
      testsupport::TWatchdog Guard("the poster or the flush after it never returned");
      Poster.join();
      TSimpleUI::Flush();  // every record released before the manager goes
    }
    stress::Report("receiver: %ld messages arrived, %ld receiver failures reported", Arrived.load(),
                   Reports.load());
    EXPECT_TRUE(AllDone);
    EXPECT_EQ(OutOfOrder, 0);
    EXPECT_EQ(Arrived.load(), Messages);
    EXPECT_EQ(Reports.load(), ExpectedThrows);
  }
  stress::ExpectNoLeaks();
}

namespace {

// Counts its hooks; DoException checks that the report came first.
class TFaultThread final : public TSimpleThread {
 public:
  TFaultThread() : TSimpleThread(false) {}
  std::atomic<int> AfterLoop{0};
  std::atomic<long> Exceptions{0};
  std::atomic<long> ReportsAtException{0};  // reports seen when DoException last ran
  std::atomic<long> Reports{0};

 protected:
  ~TFaultThread() override = default;
  void DoAfterLoop() override { AfterLoop.fetch_add(1); }
  void DoException(const platform::Exception&) override {
    ReportsAtException.store(Reports.load());
    Exceptions.fetch_add(1);
  }

 private:
  friend struct platform::TThreadDeleter;
};

}  // namespace

// Jobs that throw std::exceptions of several classes, at random among
// ordinary jobs: each becomes exactly one three-line report and the thread
// keeps serving.
TEST(FaultStress, WorkerReportsExceptionsAndKeepsServing) {
  const int Rounds = stress::Scaled(5000, 500);
  const std::uint32_t Seed = stress::Seed();
  stress::Report("worker-exceptions: build %s, seed %u, %d jobs", stress::BuildKind(), Seed,
                 Rounds);
  {
    auto Worker = platform::MakeThread<TFaultThread>();
    stress::TRandom Random(Seed);
    Worker->SetTagID(-17);
    platform::TEvent Settled;  // the job ended normally or its report arrived
    std::string LastReport;    // written by the receiver before Settled is set
    Worker->SetOnMessage([&](const std::string& Msg) {
      LastReport = Msg;
      Worker->Reports.fetch_add(1);
      Settled.SetEvent();
    });
    long Thrown = 0, BadReports = 0, Hung = 0;
    for (int Round = 0; Round < Rounds; ++Round) {
      const int Kind = Random.Between(0, 4);
      const std::string Text = "job " + std::to_string(Round);
      Settled.ResetEvent();
      Worker->PostJob([&, Kind, Text] {
        switch (Kind) {
          case 0:
            throw std::runtime_error(Text);
          case 1:
            throw std::out_of_range(Text);
          case 2:
            throw EStress(Text);
          default:
            Settled.SetEvent();
        }
      });
      if (Settled.WaitFor(kHangMs) != platform::TWaitResult::wrSignaled) {
        ++Hung;
        break;
      }
      if (Kind <= 2) {
        ++Thrown;
        if (LastReport != "ClassName:TFaultThread\r\nTagID:-17\r\nErrMsg:" + Text + "\r\n")
          ++BadReports;
      }
    }
    // One more job proves the thread still serves after the last failure.
    platform::TEvent Alive;
    Worker->PostJob([&] { Alive.SetEvent(); });
    EXPECT_EQ(Alive.WaitFor(kHangMs), platform::TWaitResult::wrSignaled);
    stress::Report("worker-exceptions: %ld of %d jobs threw, %ld reports", Thrown, Rounds,
                   Worker->Reports.load());
    EXPECT_EQ(Hung, 0);
    EXPECT_EQ(BadReports, 0);
    EXPECT_EQ(Worker->Reports.load(), Thrown);
    EXPECT_EQ(Worker->Exceptions.load(), Thrown);
    EXPECT_EQ(Worker->ReportsAtException.load(), Thrown) << "DoException ran before its report";
    EXPECT_EQ(Worker->FatalException(), nullptr);
    Worker.reset();
  }
  stress::ExpectNoLeaks();
}

// A job that throws something other than a std::exception, or a receiver
// that throws while a report is being raised, ends the loop: no DoAfterLoop,
// the object keeps the exception, later posts are stored but never run, and
// destruction still completes.
TEST(FaultStress, WorkerWhoseLoopEndedStillDestroysCleanly) {
  const int Rounds = stress::Scaled(1000, 200);
  const std::uint32_t Seed = stress::Seed();
  stress::Report("worker-fatal: build %s, seed %u, %d threads", stress::BuildKind(), Seed, Rounds);
  stress::TRandom Random(Seed);
  long Faults = 0;
  auto Fault = [&](int Round, const std::string& What) {
    if (++Faults <= 10) ADD_FAILURE() << "round " << Round << ": " << What;
  };
  const auto Start = std::chrono::steady_clock::now();
  for (int Round = 0; Round < Rounds; ++Round) {
    std::atomic<int> LateJobs{0};
    const int Kind = Random.Between(0, 3);
    const int OrdinaryJobs = Random.Between(0, 3);
    auto Worker = platform::MakeThread<TFaultThread>();
    if (Kind == 3) {
      Worker->SetOnMessage([](const std::string&) { throw TForeign{7}; });
    }
    platform::TEvent Ran;
    for (int J = 0; J < OrdinaryJobs; ++J) {
      Ran.ResetEvent();
      Worker->PostJob([&] { Ran.SetEvent(); });
      if (Ran.WaitFor(kHangMs) != platform::TWaitResult::wrSignaled)
        Fault(Round, "ordinary job never ran");
    }
    Worker->PostJob([Kind] {
      switch (Kind) {
        case 0:
          throw 42;
        case 1:
          throw TForeign{1};
        case 2:
          throw std::string("not an exception class");
        default:
          throw std::runtime_error("reported to a receiver that throws");
      }
    });
    Worker->WaitFor();  // the loop ends by itself
    Worker->PostJob([&] { LateJobs.fetch_add(1); });
    const std::exception_ptr Fatal = Worker->FatalException();
    if (!Fatal) {
      Fault(Round, "no fatal exception kept");
    } else {
      try {
        std::rethrow_exception(Fatal);
      } catch (int) {
        if (Kind != 0) Fault(Round, "wrong fatal exception (int)");
      } catch (const TForeign& E) {
        if (!(Kind == 1 && E.Code == 1) && !(Kind == 3 && E.Code == 7))
          Fault(Round, "wrong fatal TForeign");
      } catch (const std::string&) {
        if (Kind != 2) Fault(Round, "wrong fatal exception (string)");
      } catch (...) {
        Fault(Round, "unexpected fatal exception");
      }
    }
    if (Worker->AfterLoop.load() != 0) Fault(Round, "DoAfterLoop ran after a fatal exception");
    Worker.reset();
    if (LateJobs.load() != 0) Fault(Round, "a job ran after the loop ended");
  }
  stress::Report("worker-fatal: %d threads ended by a fatal exception and destroyed in %.0f ms",
                 Rounds, testsupport::MsSince(Start));
  EXPECT_EQ(Faults, 0);
  stress::ExpectNoLeaks();
}

// An execute action that throws something other than a std::exception ends
// the dispatcher's loop. The items behind it are never executed; destroying
// the dispatcher releases them, first to last, on the destroying thread.
TEST(FaultStress, DispatcherEndedByAForeignExceptionReleasesTheRest) {
  const int Rounds = stress::Scaled(200, 40);
  stress::Report("dispatcher-fatal: build %s, %d dispatchers", stress::BuildKind(), Rounds);
  long Faults = 0;
  for (int Round = 0; Round < Rounds; ++Round) {
    const int Behind = 1 + Round % 7;
    std::atomic<int> Executed{0};
    std::vector<int> ReleaseOrder;  // main thread only, once the dispatcher has ended
    std::atomic<int> ReleasedOffMain{0};
    {
      TSimpleUIScope Scope;
      platform::TEvent Fatal;
      TSimpleUI::Post(
          nullptr,
          [&](void*) {
            Fatal.SetEvent();
            throw TForeign{Round};
          },
          nullptr);
      // Gate: the fatal item is on the main thread (pumped below) before the
      // rest are posted, so they are all still queued when the loop ends.
      const bool Reached = testsupport::PumpUntilTrue(
          [&] { return Fatal.WaitFor(0) == platform::TWaitResult::wrSignaled; });
      if (!Reached) ADD_FAILURE() << "round " << Round << ": the fatal item never ran";
      for (int I = 0; I < Behind; ++I) {
        TSimpleUI::Post(
            nullptr, [&](void*) { Executed.fetch_add(1); },
            [&, I](void*) {
              if (!platform::IsMainThread()) ReleasedOffMain.fetch_add(1);
              ReleaseOrder.push_back(I);
            });
      }
      testsupport::TWatchdog Guard("the dispatcher did not end after its fatal item");
      Scope.Dispatcher().WaitFor();
      if (!Scope.Dispatcher().FatalException()) ++Faults;
      TSimpleUI::Flush();  // returns: the dispatcher has ended
    }
    if (Executed.load() != 0) ++Faults;
    if (ReleasedOffMain.load() != 0) ++Faults;
    if (int(ReleaseOrder.size()) != Behind) ++Faults;
    for (int I = 0; I < int(ReleaseOrder.size()); ++I) {
      if (ReleaseOrder[std::size_t(I)] != I) ++Faults;
    }
  }
  EXPECT_EQ(Faults, 0);
  stress::ExpectNoLeaks();
}
