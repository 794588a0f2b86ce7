// SPDX-License-Identifier: MIT
// Lost wake-ups. A post must never be lost, whatever the worker is doing when
// it lands: waiting, between its wake and its reset, running the previous
// job, or on its way back to the wait. A lost post shows here as a wait that
// never ends, so every wait is bounded and a time-out fails the campaign.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "Pump.h"
#include "StressSupport.h"
#include "Waits.h"
#include "simplethreads/framework/uSimpleThread.h"
#include "simplethreads/framework/uSimpleUI.h"
#include "simplethreads/platform/Event.h"
#include "simplethreads/platform/MainThread.h"
#include "simplethreads/platform/Thread.h"

using namespace simplethreads;

namespace {

// Far beyond any real hand-over, even under a sanitizer on a loaded machine:
// reaching it means the post was lost.
constexpr std::uint32_t kLostAfterMs = 20000;

}  // namespace

// A poster and the worker race on the one job slot. Each round posts two
// jobs, the second a random moment after the first, so that it lands while
// the worker is anywhere between its wake and the end of the first job: in
// its wait, between the wait and the reset, reading the slot, running the
// job, or on its way back. Then the poster waits for the second job. The
// first may be overwritten before the worker reads it (posts coalesce); the
// second must always run, and no job may run after a newer one has (the
// newest may run twice: a post whose wake lands after the reset wakes the
// worker once more, and the slot may still hold the same job then).
TEST(WakeStress, JobSlotNeverLosesAPost) {
  const int Rounds = stress::Scaled(200000, 5000);
  const std::uint32_t Seed = stress::Seed();
  stress::Report("slot: build %s, seed %u, %d rounds of two posts", stress::BuildKind(), Seed,
                 Rounds);
  {
    auto Worker = platform::MakeThread<TSimpleThread>(false);
    platform::TEvent LastRan;      // set by the round's second job
    std::atomic<long> Target{-1};  // the version of the round's second job
    std::atomic<long> Runs{0};
    std::atomic<long> Newest{-1};  // highest version run so far; written by the worker
    std::atomic<long> Stale{0};    // a job that ran after a newer one had
    stress::TRandom Random(Seed);
    int Lost = -1;
    long Posts = 0;

    auto Job = [&](long Version, unsigned Spin) {
      return [&, Version, Spin] {
        Runs.fetch_add(1);
        if (Version < Newest.load()) Stale.fetch_add(1);
        Newest.store(Version);
        if (Version == Target.load()) LastRan.SetEvent();
        stress::Spin(Spin);  // still running when the next post lands
      };
    };
    const auto Start = std::chrono::steady_clock::now();
    for (int Round = 0; Round < Rounds; ++Round) {
      const unsigned Gap = unsigned(Random.Between(0, 3)) * unsigned(Random.Between(0, 8000));
      LastRan.ResetEvent();
      Target.store(2L * Round + 1);
      Worker->PostJob(Job(2L * Round, unsigned(Random.Between(0, 1000))));
      stress::Spin(Gap);
      Worker->PostJob(Job(2L * Round + 1, unsigned(Random.Between(0, 1000))));
      Posts += 2;
      if (LastRan.WaitFor(kLostAfterMs) != platform::TWaitResult::wrSignaled) {
        Lost = Round;
        break;
      }
    }
    const double Ms = testsupport::MsSince(Start);
    Worker.reset();
    stress::Report("slot: %ld jobs run for %ld posts in %.0f ms (%ld coalesced)", Runs.load(),
                   Posts, Ms, Posts - Runs.load());
    EXPECT_EQ(Lost, -1) << "the second post of round " << Lost << " was never run";
    EXPECT_EQ(Stale.load(), 0);
    EXPECT_LE(Runs.load(), Posts);  // each post sets the event at most once
  }
  stress::ExpectNoLeaks();
}

// A poster feeds the dispatcher in bursts with random gaps, then waits for the
// burst without posting again: an item left queued while the dispatcher sleeps
// shows as a burst that never completes.
TEST(WakeStress, DispatcherNeverSleepsOnAQueuedItem) {
  const int Bursts = stress::Scaled(20000, 1000);
  const int MaxBurst = 8;
  const std::uint32_t Seed = stress::Seed();
  stress::Report("bursts: build %s, seed %u, %d bursts of 1..%d items", stress::BuildKind(), Seed,
                 Bursts, MaxBurst);
  {
    TSimpleUIScope Scope;
    struct TShared {
      std::atomic<long> Target{0};    // items posted so far, set before a burst
      std::atomic<long> Released{0};  // release actions run
      std::atomic<long> Executed{0};  // main thread only writes; read by all
      std::atomic<long> OutOfOrder{0};
      std::atomic<unsigned> MainSpin{0};  // varies where the main thread is
      platform::TEvent BurstDone;
      std::atomic<bool> PosterDone{false};
    } Shared;
    struct TItem {
      TShared* Shared;
      long Seq;
    };

    std::atomic<int> Stuck{-1};
    std::atomic<long> ItemsPosted{0};
    std::thread Poster([&] {
      stress::TRandom Random(Seed);
      long Seq = 0;
      for (int Burst = 0; Burst < Bursts; ++Burst) {
        const int Count = Random.Between(1, MaxBurst);
        Shared.BurstDone.ResetEvent();
        Shared.Target.fetch_add(Count);
        for (int I = 0; I < Count; ++I) {
          Shared.MainSpin.store(unsigned(Random.Between(0, 200)));
          TSimpleUI::Post(
              new TItem{&Shared, Seq++},
              [](void* Data) {
                auto* Item = static_cast<TItem*>(Data);
                if (Item->Shared->Executed.load() != Item->Seq)
                  Item->Shared->OutOfOrder.fetch_add(1);
                Item->Shared->Executed.fetch_add(1);
                stress::Spin(Item->Shared->MainSpin.load());
              },
              [](void* Data) {
                auto* Item = static_cast<TItem*>(Data);
                TShared& S = *Item->Shared;
                delete Item;
                if (S.Released.fetch_add(1) + 1 == S.Target.load()) S.BurstDone.SetEvent();
              });
          ItemsPosted.fetch_add(1);
          switch (Random.Between(0, 3)) {
            case 0:
              break;
            case 1:
              std::this_thread::yield();
              break;
            default:
              stress::Spin(unsigned(Random.Between(0, 400)));
          }
        }
        // No further post until this burst has been delivered and released.
        if (Shared.BurstDone.WaitFor(kLostAfterMs) != platform::TWaitResult::wrSignaled) {
          Stuck.store(Burst);
          break;
        }
        if (Random.Chance(30)) std::this_thread::yield();
        stress::Spin(unsigned(Random.Between(0, 600)));
      }
      Shared.PosterDone.store(true);
      platform::NotifyMainThread();
    });

    const auto Start = std::chrono::steady_clock::now();
    const bool PosterEnded = testsupport::PumpUntilTrue([&] { return Shared.PosterDone.load(); },
                                                        std::chrono::seconds(600));
    {
      testsupport::TWatchdog Guard("the poster never ended");
      Poster.join();
    }
    // After a stuck burst the dispatcher sleeps on a queued item, and a flush
    // would wait behind it for ever: the checks below report it instead.
    if (Stuck.load() == -1) {
      testsupport::TWatchdog Guard("Flush never returned after the last burst was delivered");
      TSimpleUI::Flush();
    }
    const double Ms = testsupport::MsSince(Start);
    EXPECT_TRUE(PosterEnded) << "the poster was still posting after 600 s";
    stress::Report("bursts: %ld items in %d bursts delivered in %.0f ms", ItemsPosted.load(),
                   Bursts, Ms);
    EXPECT_EQ(Stuck.load(), -1) << "burst " << Stuck.load()
                                << " stayed queued while the dispatcher slept";
    EXPECT_EQ(Shared.OutOfOrder.load(), 0);
    EXPECT_EQ(Shared.Executed.load(), ItemsPosted.load());
    EXPECT_EQ(Shared.Released.load(), ItemsPosted.load());
  }
  stress::ExpectNoLeaks();
}
