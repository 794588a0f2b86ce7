// SPDX-License-Identifier: MIT
// Load: sixteen threads post items and manager messages at once while the
// main thread pumps. Every item must run exactly once, on the main thread, in
// its poster's order, and be released exactly once, after its execute action,
// on the dispatcher thread; no record may be left alive at the end.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Pump.h"
#include "StressSupport.h"
#include "Waits.h"
#include "simplethreads/framework/uManagementBase.h"
#include "simplethreads/framework/uSimpleUI.h"
#include "simplethreads/platform/Event.h"
#include "simplethreads/platform/MainThread.h"
#include "simplethreads/platform/Thread.h"

using namespace simplethreads;

namespace {

// A manager that only carries messages.
class TLoadMgt final : public TManagementBase {
 public:
  void Start() override {}
};

// Where an item is in its life. Each transition is made once, by compare and
// swap, so a second execute or release, or a release before the execute,
// shows as a failed transition.
enum : std::uint8_t { kPosted = 0, kExecuted = 1, kReleased = 2 };

struct TLoad {
  TLoad(int APosters, int APerPoster)
      : Posters(APosters),
        PerPoster(APerPoster),
        States(std::size_t(APosters) * APerPoster),
        NextSeq(APosters, 0) {}

  const int Posters;
  const int PerPoster;
  // One state per posted unit (item or message), indexed Poster * PerPoster + Seq.
  std::vector<std::atomic<std::uint8_t>> States;
  // Main thread only: the next sequence number expected from each poster.
  // Items and messages of one poster share the sequence: they travel through
  // one queue, so their common order must hold too.
  std::vector<int> NextSeq;
  std::atomic<long> Delivered{0};    // execute actions and messages run
  std::atomic<long> Released{0};     // item release actions run
  std::atomic<long> LiveRecords{0};  // item records allocated and not yet freed
  std::atomic<long> Faults{0};       // broken promises, wherever seen
  std::atomic<long> ItemsPosted{0};
  std::atomic<long> MessagesPosted{0};
  const TSimpleUI* Dispatcher = nullptr;  // written before the posters start

  void Fault(const char* What, int Poster, int Seq) {
    if (Faults.fetch_add(1) < 10)
      ADD_FAILURE() << What << " (poster " << Poster << ", seq " << Seq << ")";
  }

  // Main thread: one unit arrived.
  void Arrive(int Poster, int Seq) {
    if (!platform::IsMainThread()) Fault("delivered off the main thread", Poster, Seq);
    if (NextSeq[Poster] != Seq) Fault("out of posting order", Poster, Seq);
    NextSeq[Poster] = Seq + 1;
    std::uint8_t Expected = kPosted;
    if (!States[Index(Poster, Seq)].compare_exchange_strong(Expected, kExecuted)) {
      Fault("executed twice", Poster, Seq);
    }
    Delivered.fetch_add(1);
  }

  std::size_t Index(int Poster, int Seq) const { return std::size_t(Poster) * PerPoster + Seq; }
};

struct TItemRec {
  TLoad* Load;
  int Poster;
  int Seq;
};

void ExecuteItem(void* Data) {
  auto* Rec = static_cast<TItemRec*>(Data);
  Rec->Load->Arrive(Rec->Poster, Rec->Seq);
}

void ReleaseItem(void* Data) {
  auto* Rec = static_cast<TItemRec*>(Data);
  TLoad& Load = *Rec->Load;
  if (platform::TThread::Current() != Load.Dispatcher) {
    Load.Fault("released off the dispatcher thread", Rec->Poster, Rec->Seq);
  }
  std::uint8_t Expected = kExecuted;
  if (!Load.States[Load.Index(Rec->Poster, Rec->Seq)].compare_exchange_strong(Expected,
                                                                              kReleased)) {
    Load.Fault(Expected == kPosted ? "released before its execute" : "released twice", Rec->Poster,
               Rec->Seq);
  }
  delete Rec;
  Load.LiveRecords.fetch_sub(1);
  Load.Released.fetch_add(1);
  platform::NotifyMainThread();
}

// How the main thread serves the calls: by pumping (as in a join), or as an
// event loop does, one CheckSynchronize per wake-up of the hook (so that the
// passes chase announced calls and return to the loop after their time).
enum class TMainLoop { Pump, EventLoop };

// Runs the main thread until Done() holds or Bound passes; returns Done().
bool Serve(TMainLoop Loop, const std::function<bool()>& Done, std::chrono::seconds Bound) {
  if (Loop == TMainLoop::Pump) return testsupport::PumpUntilTrue(Done, Bound);
  platform::TEvent Woken;
  platform::SetMainThreadWakeHook([&Woken] { Woken.SetEvent(); });
  const auto Until = std::chrono::steady_clock::now() + Bound;
  // The hook wakes on calls; a poll every few ms also sees Done() become true
  // after the last release (which queues no call).
  while (!Done() && std::chrono::steady_clock::now() < Until) {
    Woken.WaitFor(5);
    Woken.ResetEvent();
    platform::CheckSynchronize(0);
  }
  platform::SetMainThreadWakeHook({});
  return Done();
}

// Sixteen posters, items and manager messages mixed; Mark is the dispatcher's
// high-water mark (0: none). With a mark, the queue never holds more than the
// mark plus one item per poster.
void RunLoad(std::size_t Mark, TMainLoop Loop) {
  const int Posters = 16;
  const int PerPoster = stress::Scaled(20000, 500);
  const int Managers = 4;
  const std::uint32_t Seed = stress::Seed();
  stress::Report("load: build %s, seed %u, %d posters x %d units, mark %zu, %s",
                 stress::BuildKind(), Seed, Posters, PerPoster, Mark,
                 Loop == TMainLoop::Pump ? "pump" : "event loop");
  {
    TSimpleUIScope Scope;
    TSimpleUI::SetHighWaterMark(Mark);
    std::atomic<std::size_t> Deepest{0};
    TLoad Load(Posters, PerPoster);
    Load.Dispatcher = &Scope.Dispatcher();

    std::vector<std::unique_ptr<TLoadMgt>> Mgts;
    for (int I = 0; I < Managers; ++I) {
      Mgts.push_back(std::make_unique<TLoadMgt>());
      Mgts.back()->SetOnMessage([&Load](const std::string& Msg) {
        int Poster = -1, Seq = -1;
        if (std::sscanf(Msg.c_str(), "%d/%d", &Poster, &Seq) != 2 || Poster < 0 ||
            Poster >= Load.Posters || Seq < 0 || Seq >= Load.PerPoster) {
          Load.Fault("garbled message", Poster, Seq);
          return;
        }
        Load.Arrive(Poster, Seq);
      });
    }

    stress::TStartLine Go(Posters + 1);
    std::vector<std::thread> Threads;
    for (int P = 0; P < Posters; ++P) {
      Threads.emplace_back([&, P] {
        stress::TRandom Random(Seed + std::uint32_t(P));
        Go.ArriveAndWait();
        for (int Seq = 0; Seq < PerPoster; ++Seq) {
          if (Random.Chance(12)) {
            Mgts[std::size_t(Random.Between(0, Managers - 1))]->PostMsg(std::to_string(P) + "/" +
                                                                        std::to_string(Seq));
            Load.MessagesPosted.fetch_add(1);
          } else {
            Load.LiveRecords.fetch_add(1);
            TSimpleUI::Post(new TItemRec{&Load, P, Seq}, ExecuteItem, ReleaseItem);
            Load.ItemsPosted.fetch_add(1);
          }
          const std::size_t Depth = TSimpleUI::Queued();
          std::size_t Seen = Deepest.load();
          while (Depth > Seen && !Deepest.compare_exchange_weak(Seen, Depth)) {
          }
        }
      });
    }

    const long Total = long(Posters) * PerPoster;
    const auto Start = std::chrono::steady_clock::now();
    Go.ArriveAndWait();
    const bool AllDone = Serve(
        Loop,
        [&] {
          return Load.Delivered.load() == Total && Load.Released.load() == Load.ItemsPosted.load();
        },
        std::chrono::seconds(120));
    {
      // A poster held at the mark, or a delivery that never ends, would hang here.
      testsupport::TWatchdog Guard("the posters or the flush after them never returned",
                                   testsupport::PumpBound);
      for (auto& T : Threads) T.join();
      TSimpleUI::Flush();  // every message record released before its manager goes
    }
    const double Ms = testsupport::MsSince(Start);
    Mgts.clear();

    stress::Report(
        "load: %ld items + %ld messages delivered in %.0f ms (%.1f us each), "
        "deepest queue %zu",
        Load.ItemsPosted.load(), Load.MessagesPosted.load(), Ms, 1000.0 * Ms / double(Total),
        Deepest.load());
    if (Mark > 0) {
      EXPECT_LE(Deepest.load(), Mark + Posters - 1);
    }
    EXPECT_TRUE(AllDone) << "delivered " << Load.Delivered.load() << " of " << Total
                         << ", released " << Load.Released.load() << " of "
                         << Load.ItemsPosted.load();
    EXPECT_EQ(Load.Faults.load(), 0);
    EXPECT_EQ(Load.Delivered.load(), Total);
    EXPECT_EQ(Load.Released.load(), Load.ItemsPosted.load());
    EXPECT_EQ(Load.LiveRecords.load(), 0);
    long Unfinished = 0;
    for (int P = 0; P < Posters; ++P) {
      EXPECT_EQ(Load.NextSeq[std::size_t(P)], PerPoster) << "poster " << P;
    }
    for (std::size_t I = 0; I < Load.States.size(); ++I) {
      // Messages end executed (their records are the manager's); items end released.
      if (Load.States[I].load() == kPosted) ++Unfinished;
    }
    EXPECT_EQ(Unfinished, 0);
  }
  stress::ExpectNoLeaks();
}

}  // namespace

TEST(LoadStress, SixteenPostersOneMainThread) { RunLoad(0, TMainLoop::Pump); }

TEST(LoadStress, SixteenPostersAnEventLoop) { RunLoad(0, TMainLoop::EventLoop); }

TEST(LoadStress, SixteenPostersHeldAtAHighWaterMark) { RunLoad(64, TMainLoop::EventLoop); }
