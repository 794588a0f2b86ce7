// SPDX-License-Identifier: MIT
// The main-thread dispatcher: order, pacing, release, failures and shutdown.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Waits.h"
#include "simplethreads/framework/uSimpleThread.h"
#include "simplethreads/framework/uSimpleUI.h"
#include "simplethreads/platform/Event.h"
#include "simplethreads/platform/MainThread.h"
#include "simplethreads/testing/uTestLoop.h"

using namespace simplethreads;

using testsupport::Eventually;
using testsupport::PumpBound;
using testsupport::TWatchdog;
using testsupport::WaitBound;

namespace {

// What a test's items did, in order, with the thread each action ran on.
class TItemLog {
 public:
  struct TRec {
    TItemLog* Log;
    std::string Name;
  };

  // Posts an item named Name whose actions record themselves. With Throw set,
  // the execute action throws a std::runtime_error after recording.
  void Post(const std::string& Name, bool Throw = false) {
    auto* Rec = new TRec{this, Name};
    ++FLive;
    TSimpleUI::Post(
        Rec,
        [Throw](void* Data) {
          auto* R = static_cast<TRec*>(Data);
          R->Log->Add("exec " + R->Name);
          if (Throw) throw std::runtime_error("exec " + R->Name + " failed");
        },
        [](void* Data) {
          auto* R = static_cast<TRec*>(Data);
          R->Log->Add((platform::IsMainThread() ? "main free " : "free ") + R->Name);
          --R->Log->FLive;
          delete R;
        });
  }

  void Add(std::string Line) {
    std::lock_guard<std::mutex> Guard(FMutex);
    FLines.push_back(std::move(Line));
  }
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> Guard(FMutex);
    return FLines;
  }
  std::size_t Count() { return Lines().size(); }
  int Live() const { return FLive.load(); }

 private:
  std::mutex FMutex;
  std::vector<std::string> FLines;  // guarded by FMutex
  std::atomic<int> FLive{0};
};

using Lines = std::vector<std::string>;

class Dispatcher : public testing::Test {
 protected:
  TItemLog FLog;
  TSimpleUIScope FScope;
  TTestLoop FLoop;  // runs FScope's deliveries
};

TEST_F(Dispatcher, PostsArriveOnTheMainThreadInOrderEachReleasedAfterItsExecute) {
  std::thread Poster([&] {
    for (const char* Name : {"1", "2", "3"}) FLog.Post(Name);
  });
  Poster.join();
  ASSERT_TRUE(FLoop.RunUntil([&] { return FLog.Count() == 6; }, PumpBound));
  // Executes on the main thread, releases on the dispatcher thread, one item
  // after the other.
  EXPECT_EQ(FLog.Lines(), (Lines{"exec 1", "free 1", "exec 2", "free 2", "exec 3", "free 3"}));
  EXPECT_EQ(FLog.Live(), 0);
}

TEST_F(Dispatcher, APostMadeDuringADeliveryIsDeliveredWithoutAnotherPost) {
  std::atomic<bool> LaterRan{false};
  TSimpleUI::Post(
      nullptr,
      [&](void*) {
        TSimpleUI::Post(
            nullptr, [&](void*) { LaterRan = true; }, nullptr);
      },
      nullptr);
  EXPECT_TRUE(FLoop.RunUntil([&] { return LaterRan.load(); }, PumpBound));
}

// A main thread that runs calls only when its wake hook fires, as an event
// loop does. Each item is posted into an empty queue (after the previous one
// ran), so each post wakes the loop ahead of the dispatcher's call; the poster
// waits 0 to 1.5 ms first, so that its post lands while the loop still polls
// after the previous call or once it has gone back to waiting. Every item
// arrives, in order, with no wake-up lost.
TEST_F(Dispatcher, PostsIntoAnEmptyQueueReachAnEventDrivenLoop) {
  platform::TEvent Woken;
  platform::SetMainThreadWakeHook([&Woken] { Woken.SetEvent(); });
  constexpr int Items = 300;
  std::vector<int> Executed;  // main thread
  platform::TEvent Ran;
  std::thread Poster([&] {
    for (int I = 0; I < Items; ++I) {
      const auto Until = std::chrono::steady_clock::now() + std::chrono::microseconds(5 * I);
      while (std::chrono::steady_clock::now() < Until) {
      }
      Ran.ResetEvent();
      TSimpleUI::Post(
          nullptr,
          [&, I](void*) {
            Executed.push_back(I);
            Ran.SetEvent();
          },
          nullptr);
      if (Ran.WaitFor(30000) != platform::TWaitResult::wrSignaled) return;
    }
  });
  bool Lost = false;
  while (static_cast<int>(Executed.size()) < Items && !Lost) {
    Lost = Woken.WaitFor(20000) != platform::TWaitResult::wrSignaled;
    Woken.ResetEvent();
    platform::CheckSynchronize(0);
  }
  platform::SetMainThreadWakeHook({});
  if (Lost) FLoop.RunUntil([&] { return static_cast<int>(Executed.size()) == Items; }, PumpBound);
  Poster.join();
  EXPECT_FALSE(Lost) << "wake-up lost after item " << Executed.size();
  ASSERT_EQ(Executed.size(), static_cast<std::size_t>(Items));
  for (int I = 0; I < Items; ++I) EXPECT_EQ(Executed[I], I);
}

TEST_F(Dispatcher, AnItemWithNoActionsIsTakenLikeAnyOther) {
  TSimpleUI::Post(nullptr, nullptr, nullptr);
  FLog.Post("after");
  ASSERT_TRUE(FLoop.RunUntil([&] { return FLog.Count() == 2; }, PumpBound));
  EXPECT_EQ(FLog.Lines(), (Lines{"exec after", "free after"}));
}

TEST_F(Dispatcher, ManyThreadsPostingAtOnceGetEveryItemDeliveredOnceInTheirOrder) {
  constexpr int Threads = 8, Items = 2000;
  std::vector<std::vector<int>> Seen(Threads);  // main thread only
  std::atomic<int> Released{0};
  std::vector<std::thread> Posters;
  struct TTagged {
    int Thread, Index;
  };
  for (int T = 0; T < Threads; ++T) {
    Posters.emplace_back([&, T] {
      for (int I = 0; I < Items; ++I) {
        TSimpleUI::Post(
            new TTagged{T, I},
            [&](void* Data) {
              auto* R = static_cast<TTagged*>(Data);
              Seen[R->Thread].push_back(R->Index);
            },
            [&](void* Data) {
              delete static_cast<TTagged*>(Data);
              ++Released;
            });
      }
    });
  }
  for (auto& P : Posters) P.join();
  ASSERT_TRUE(FLoop.RunUntil([&] { return Released.load() == Threads * Items; }, PumpBound));
  for (int T = 0; T < Threads; ++T) {
    ASSERT_EQ(Seen[T].size(), static_cast<std::size_t>(Items)) << "thread " << T;
    for (int I = 0; I < Items; ++I) ASSERT_EQ(Seen[T][I], I) << "thread " << T;
  }
}

TEST_F(Dispatcher, AFailingActionIsReleasedReportedAndTheQueueGoesOn) {
  std::mutex ReportMutex;
  std::vector<std::string> Reports;
  FScope.Dispatcher().SetOnMessage([&](const std::string& Msg) {
    std::lock_guard<std::mutex> Guard(ReportMutex);
    Reports.push_back(Msg);
  });
  FLog.Post("1");
  FLog.Post("2", /*Throw=*/true);
  FLog.Post("3");
  // A failing release action too.
  TSimpleUI::Post(nullptr, nullptr, [](void*) { throw std::runtime_error("free failed"); });
  FLog.Post("4");
  // Nothing but the pump: the items behind the failures need no further post.
  ASSERT_TRUE(FLoop.RunUntil([&] { return FLog.Count() == 8; }, PumpBound));
  EXPECT_EQ(FLog.Lines(), (Lines{"exec 1", "free 1", "exec 2", "free 2", "exec 3", "free 3",
                                 "exec 4", "free 4"}));
  EXPECT_EQ(FLog.Live(), 0);
  ASSERT_TRUE(FLoop.RunUntil(
      [&] {
        std::lock_guard<std::mutex> Guard(ReportMutex);
        return Reports.size() == 2;
      },
      PumpBound));
  EXPECT_EQ(Reports[0], "ClassName:TSimpleUI\r\nTagID:0\r\nErrMsg:exec 2 failed\r\n");
  EXPECT_EQ(Reports[1], "ClassName:TSimpleUI\r\nTagID:0\r\nErrMsg:free failed\r\n");
}

TEST_F(Dispatcher, FlushOffTheMainThreadWaitsForTheDeliveries) {
  FLog.Post("queued");
  std::atomic<bool> Flushed{false};
  std::thread Flusher([&] {
    TSimpleUI::Flush();
    Flushed = true;
  });
  bool Returned;
  {
    TWatchdog Guard("Flush never returned, though the main thread pumped", PumpBound + WaitBound);
    Returned = FLoop.RunUntil([&] { return Flushed.load(); }, PumpBound);
    Flusher.join();
  }
  ASSERT_TRUE(Returned);
  EXPECT_EQ(FLog.Lines(), (Lines{"exec queued", "free queued"}));
}

// The item under delivery: the dispatcher has taken it off the queue, which is
// empty now, and waits for the main thread to run it. A flush from another
// thread stays blocked until the main thread has run it and the dispatcher
// has released it.
TEST_F(Dispatcher, FlushWaitsForTheItemUnderDelivery) {
  std::atomic<bool> Released{false}, Flushed{false}, ReleasedWhenFlushReturned{false};
  // Posted from the main thread, which does not pump yet.
  TSimpleUI::Post(
      nullptr, [](void*) {}, [&](void*) { Released = true; });
  ASSERT_TRUE(Eventually([] { return platform::QueuedMainThreadCalls() == 1; }))
      << "the dispatcher never asked the main thread to run the item";
  ASSERT_EQ(TSimpleUI::Queued(), 0u);
  std::thread Flusher([&] {
    TSimpleUI::Flush();
    ReleasedWhenFlushReturned = Released.load();
    Flushed = true;
  });
  // The flush has begun its wait once its own barrier is queued behind the item.
  EXPECT_TRUE(Eventually([&] { return Flushed.load() || TSimpleUI::Queued() == 1; }))
      << "the flush neither returned nor queued anything";
  EXPECT_FALSE(Flushed.load()) << "Flush returned while the main thread had not run the item";
  EXPECT_FALSE(Released.load());
  {
    TWatchdog Guard("Flush never returned, though the main thread pumped", PumpBound + WaitBound);
    EXPECT_TRUE(FLoop.RunUntil([&] { return Flushed.load(); }, PumpBound));
    Flusher.join();
  }
  EXPECT_TRUE(ReleasedWhenFlushReturned) << "Flush returned before the item was released";
}

TEST(DispatcherLifetime, PostWithoutADispatcherFailsAndKeepsTheData) {
  bool Freed = false;
  EXPECT_THROW(TSimpleUI::Post(nullptr, nullptr, [&](void*) { Freed = true; }), std::logic_error);
  EXPECT_FALSE(Freed);
  EXPECT_THROW(TSimpleUI::Flush(), std::logic_error);
  {
    TSimpleUIScope Scope;
    EXPECT_THROW(TSimpleUIScope Second, std::logic_error);
    EXPECT_EQ(SimpleUI.load(), &Scope.Dispatcher());
  }
  EXPECT_EQ(SimpleUI.load(), nullptr);
}

TEST(DispatcherLifetime, DestroyingItCompletesTheDeliveryUnderWayAndOnlyReleasesTheRest) {
  TItemLog Log;
  {
    TSimpleUIScope Scope;
    // Posted on the main thread, which does not pump: the dispatcher takes
    // the first item and waits for the main thread with it.
    Log.Post("a");
    Log.Post("b");
    Log.Post("c");
    EXPECT_TRUE(Eventually([] { return platform::QueuedMainThreadCalls() > 0; }))
        << "the dispatcher never asked the main thread for the first item";
    TWatchdog Guard("destroying the dispatcher never completed the delivery under way");
  }
  // "a" executes during the join and is released on the dispatcher thread;
  // "b" and "c" are released, first to last, on the destroying thread.
  EXPECT_EQ(Log.Lines(), (Lines{"exec a", "free a", "main free b", "main free c"}));
  EXPECT_EQ(Log.Live(), 0);
}

// Posters that keep posting while the main thread makes and destroys the
// dispatcher, again and again: every entry that reads SimpleUI meets either a
// live dispatcher or none, never one being freed (under AddressSanitizer a
// touch of a freed dispatcher ends the run), and every item a post queued is
// released exactly once.
TEST(DispatcherLifetime, EntriesRacingTheScopesDestructionNeverReachAFreedDispatcher) {
  constexpr int Posters = 6;
  constexpr int Scopes = 200;
  std::atomic<bool> Stop{false};
  std::atomic<long> Queued{0};
  std::atomic<long> Released{0};
  std::vector<std::thread> Threads;
  for (int T = 0; T < Posters; ++T) {
    Threads.emplace_back([&, T] {
      while (!Stop.load()) {
        try {
          // Each poster uses a different entry now and then, so that every
          // one of them meets the destruction.
          switch (T) {
            case 0:
              TSimpleUI::SetHighWaterMark(0);
              break;
            case 1:
              static_cast<void>(TSimpleUI::HighWaterMark());
              break;
            case 2:
              static_cast<void>(TSimpleUI::Queued());
              break;
            case 3:
              TSimpleUI::Flush();
              break;  // returns once the thread has ended
            default:
              break;
          }
          TSimpleUI::Post(nullptr, nullptr, [&](void*) { ++Released; });
          ++Queued;
        } catch (const std::logic_error&) {
          // No dispatcher at this moment: nothing was queued.
        }
      }
    });
  }
  for (int I = 0; I < Scopes; ++I) {
    TSimpleUIScope Scope;
    // Each scope meets posts under way: wait until one more has been queued.
    const long Before = Queued.load();
    if (!Eventually([&] { return Queued.load() > Before; })) {
      ADD_FAILURE() << "no poster queued an item while scope " << I << " existed";
      break;
    }
  }
  Stop = true;
  for (auto& Thread : Threads) Thread.join();
  EXPECT_EQ(Released.load(), Queued.load()) << "not every queued item was released exactly once";
}

// A misuse that could only hang is an error instead. Flush inside an execute
// action throws (the barrier would queue behind the delivery that waits for
// it); the action's own code can catch it.
TEST_F(Dispatcher, FlushInsideAnExecuteActionThrowsInsteadOfWaitingForItself) {
  std::atomic<bool> Threw{false};
  std::atomic<bool> Ran{false};
  TSimpleUI::Post([&] {
    try {
      TSimpleUI::Flush();
    } catch (const std::logic_error&) {
      Threw = true;
    }
    Ran = true;
  });
  TWatchdog Guard("Flush inside an execute action never returned", PumpBound + WaitBound);
  ASSERT_TRUE(FLoop.RunUntil([&] { return Ran.load(); }, PumpBound))
      << "the item that calls Flush was never delivered";
  EXPECT_TRUE(Threw) << "Flush inside an execute action returned instead of throwing";
}

// The death tests below run in a child that runs the test binary again
// ("threadsafe"), since the test process has threads; under a user-mode
// emulator, which cannot run the binary again, the child is forked instead.
#if defined(SIMPLE_TESTS_EMULATED)
constexpr const char* DeathTestStyle = "fast";
#else
constexpr const char* DeathTestStyle = "threadsafe";
#endif
// How long a test here waits for its children to end: the death test itself
// waits for ever for a child whose exit hangs. Starting a child is slow under
// Wine, and slower on a loaded machine.
constexpr std::chrono::milliseconds ChildBound{60000};

// Bounds the wait for the children with a watchdog thread in the parent. Not
// under the emulator: a forked child of a process with a second thread
// crashes the emulator itself.
std::optional<TWatchdog> BoundTheChildren() {
#if defined(SIMPLE_TESTS_EMULATED)
  return std::nullopt;
#else
  return std::optional<TWatchdog>(std::in_place, "a death test's child process never ended",
                                  ChildBound);
#endif
}

// Destroying the scope inside a delivery, or inside a Flush on the main thread
// (here in a main-thread call that Flush's pump runs), would wait for that very
// call: the program ends with a line saying so. In a child process of its own.
TEST(DispatcherMisuse, DestroyingTheScopeInsideWhatItWaitsForEndsTheProgramSayingSo) {
  GTEST_FLAG_SET(death_test_style, DeathTestStyle);
  const auto Children = BoundTheChildren();
  EXPECT_DEATH(
      {
        std::optional<TSimpleUIScope> Scope(std::in_place);
        TTestLoop Loop;
        TSimpleUI::Post([&] { Scope.reset(); });
        TWatchdog Guard("destroying the scope inside a delivery hung");
        static_cast<void>(Loop.RunUntil([] { return false; }, PumpBound));
      },
      "TSimpleUIScope destroyed inside a delivery");
  EXPECT_DEATH(
      {
        std::optional<TSimpleUIScope> Scope(std::in_place);
        std::thread Caller([&] { platform::Synchronize([&] { Scope.reset(); }); });
        Caller.detach();  // the child process ends inside the call
        if (!Eventually([] { return platform::QueuedMainThreadCalls() > 0; })) std::abort();
        TWatchdog Guard("destroying the scope inside Flush hung");
        TSimpleUI::Flush();  // its pump runs the call queued first
      },
      "TSimpleUIScope destroyed inside TSimpleUI::Flush");
}

// A program that forgot the scope and posts from a worker's job: the job's
// failure is a report nobody hears, so the post itself names the missing
// scope on the standard error stream. In a child process of its own, which
// has never made a scope (the line is written once per process).
TEST(DispatcherMisuse, APostFromAWorkerWithNoScopeNamesTheMissingScope) {
  GTEST_FLAG_SET(death_test_style, DeathTestStyle);
  const auto Children = BoundTheChildren();
  EXPECT_EXIT(
      {
        platform::TEvent Ran;
        {
          auto Worker = testsupport::MakeWatchedThread<TSimpleThread>(false);
          Worker->PostJob([&] {
            Ran.SetEvent();
            TSimpleUI::Post([] {});  // throws inside the job: reported to no one
          });
          if (!testsupport::Signalled(Ran)) std::abort();
        }
        std::exit(0);
      },
      testing::ExitedWithCode(0), "TSimpleUI::Post with no dispatcher: make a TSimpleUIScope");
}

// The high-water mark. A watchdog lowers the mark to none if a test's posts
// have not all returned within its bound, so that a poster wrongly held at
// the mark is let go and the test fails saying so instead of hanging.
class HighWaterMark : public Dispatcher {
 protected:
  void TearDown() override {
    FDone.SetEvent();
    if (FWatchdog.joinable()) FWatchdog.join();
    TSimpleUI::SetHighWaterMark(0);
    ASSERT_TRUE(FLoop.RunUntil([&] { return FLog.Live() == 0; }, PumpBound));
  }
  // Starts the watchdog: it removes the mark after BoundMs unless FDone is set.
  void Watch(std::uint32_t BoundMs = 20000) {
    FWatchdog = std::thread([this, BoundMs] {
      if (FDone.WaitFor(BoundMs) != platform::TWaitResult::wrSignaled) {
        FReleasedByWatchdog = true;
        TSimpleUI::SetHighWaterMark(0);
      }
    });
  }
  platform::TEvent FDone;
  std::thread FWatchdog;
  std::atomic<bool> FReleasedByWatchdog{false};
};

// Tag followed by Number. (Not `"tag" + std::to_string(n)`: GCC 12 at -O3
// reports a false -Wrestrict overlap for that form.)
std::string Tagged(const char* Tag, int Number) {
  std::string Text = Tag;
  Text += std::to_string(Number);
  return Text;
}

TEST_F(HighWaterMark, IsOffByDefaultAndPostNeverWaits) {
  EXPECT_EQ(TSimpleUI::HighWaterMark(), 0u);
  // A worker posts far more than any mark would allow while nothing drains.
  std::thread Worker([&] {
    for (int I = 0; I < 500; ++I) FLog.Post(Tagged("w", I));
  });
  Worker.join();
  EXPECT_GE(TSimpleUI::Queued(), 499u);  // the dispatcher holds at most one
}

TEST_F(HighWaterMark, BoundsTheQueueWhileKeepingEveryPostersOrder) {
  constexpr std::size_t Mark = 8;
  constexpr int Posters = 3;
  constexpr int PerPoster = 200;
  TSimpleUI::SetHighWaterMark(Mark);
  Watch();
  std::atomic<std::size_t> Deepest{0};
  auto Note = [&] {
    const std::size_t Now = TSimpleUI::Queued();
    std::size_t Seen = Deepest.load();
    while (Now > Seen && !Deepest.compare_exchange_weak(Seen, Now)) {
    }
  };
  std::vector<std::thread> Threads;
  for (int T = 0; T < Posters; ++T) {
    Threads.emplace_back([&, T] {
      for (int I = 0; I < PerPoster; ++I) {
        FLog.Post(std::to_string(T) + ":" + std::to_string(I));
        Note();
      }
    });
  }
  // Nothing drains until the queue has reached the mark: a poster is held
  // there (the dispatcher holds the first item it took, waiting for the main
  // thread; posters may have filled the queue before it took it).
  const bool Held = [&] {
    const auto Until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (TSimpleUI::Queued() < Mark) {
      if (std::chrono::steady_clock::now() > Until) return false;
      std::this_thread::yield();
    }
    return true;
  }();
  EXPECT_TRUE(Held) << "the posters never filled the queue up to the mark";
  ASSERT_TRUE(FLoop.RunUntil([&] { return FLog.Count() == 2u * Posters * PerPoster; }, PumpBound))
      << "not every item was delivered and released";
  for (auto& Thread : Threads) Thread.join();
  EXPECT_FALSE(FReleasedByWatchdog) << "posters were held at the mark until the watchdog";
  EXPECT_LE(Deepest.load(), Mark + Posters - 1);
  // Each poster's items in its order, each executed before it was released.
  std::vector<int> Next(Posters, 0);
  for (const std::string& Line : FLog.Lines()) {
    if (Line.rfind("exec ", 0) != 0) continue;
    const std::string Name = Line.substr(5);
    const int T = std::stoi(Name.substr(0, Name.find(':')));
    EXPECT_EQ(std::stoi(Name.substr(Name.find(':') + 1)), Next[T]++) << Line;
  }
}

TEST_F(HighWaterMark, NeverHoldsTheMainThreadOrTheDispatcher) {
  TSimpleUI::SetHighWaterMark(2);
  Watch();
  // The main thread posts past the mark without pumping: were it held, no
  // one would ever drain the queue.
  for (int I = 0; I < 20; ++I) FLog.Post(Tagged("main", I));
  EXPECT_FALSE(FReleasedByWatchdog) << "the main thread was held at the mark";
  EXPECT_GE(TSimpleUI::Queued(), 19u);
  // A release action runs on the dispatcher thread; its posts pass the mark too.
  std::atomic<bool> PostedFromTheDispatcher{false};
  TSimpleUI::Post(nullptr, nullptr, [&](void*) {
    for (int I = 0; I < 20; ++I) FLog.Post(Tagged("disp", I));
    PostedFromTheDispatcher = true;
  });
  EXPECT_TRUE(FLoop.RunUntil([&] { return PostedFromTheDispatcher.load(); }, PumpBound))
      << "the dispatcher's posts never returned";
  EXPECT_FALSE(FReleasedByWatchdog) << "the dispatcher was held at the mark";
}

// A poster held at the mark while another thread moves the mark: lowered, it
// is let go once the queue has drained to half the new mark (however the
// dispatcher's view of the mark and the poster's re-check interleave); raised
// above the depth or removed, at once, with nothing drained.
TEST_F(HighWaterMark, APosterHeldAtTheMarkIsLetGoWhenAnotherThreadMovesIt) {
  struct TCase {
    std::size_t NewMark;
    bool NeedsTheDrain;
  };
  constexpr std::size_t Mark = 8;
  Watch();
  for (const TCase Case : {TCase{2, true}, TCase{100, false}, TCase{0, false}}) {
    SCOPED_TRACE("mark 8 moved to " + std::to_string(Case.NewMark));
    TSimpleUI::SetHighWaterMark(Mark);
    std::atomic<bool> Returned{false};
    std::thread Poster([&] {
      // The dispatcher takes one item and waits for the main thread, which
      // does not pump yet: the poster is held at its last post at the latest
      // (or at the one before, if that one reached the mark before the take).
      for (std::size_t I = 0; I <= Mark; ++I) FLog.Post(Tagged("p", static_cast<int>(I)));
      Returned = true;
    });
    const bool Held = Eventually(
        [] { return TSimpleUI::Queued() >= Mark - 1 && platform::QueuedMainThreadCalls() > 0; });
    EXPECT_TRUE(Held) << "the poster never filled the queue up to the mark";
    EXPECT_FALSE(Returned) << "the poster was not held at the mark";
    std::thread([&] { TSimpleUI::SetHighWaterMark(Case.NewMark); }).join();
    if (!Case.NeedsTheDrain) {
      EXPECT_TRUE(Eventually([&] { return Returned.load(); }))
          << "the poster was not let go without a drain";
    }
    EXPECT_TRUE(FLoop.RunUntil([&] { return Returned.load() && FLog.Live() == 0; }, PumpBound))
        << "the poster was never let go, though the queue drained";
    Poster.join();
    EXPECT_FALSE(FReleasedByWatchdog) << "the poster was held until the watchdog removed the mark";
  }
}

TEST(HighWaterMarkLifetime, DestroyingTheDispatcherReleasesAPosterHeldAtTheMark) {
  TItemLog Log;
  std::atomic<bool> Returned{false};
  std::thread Worker;
  {
    std::optional<TSimpleUIScope> Scope(std::in_place);
    TSimpleUI::SetHighWaterMark(1);
    Worker = std::thread([&] {
      Log.Post("a");  // the dispatcher takes it and waits for the main thread
      Log.Post("b");  // queued behind it, at the mark: held
      Returned = true;
    });
    const bool Held =
        Eventually([] { return TSimpleUI::Queued() >= 1 && platform::QueuedMainThreadCalls() > 0; },
                   std::chrono::seconds(20));
    EXPECT_TRUE(Held) << "the posts never arrived";
    EXPECT_FALSE(Returned);
    // Neither the destruction nor the poster's wait can give up by itself.
    TWatchdog Guard("destroying the dispatcher did not let the poster held at the mark go");
    Scope.reset();
    Worker.join();
  }
  EXPECT_TRUE(Returned);
  EXPECT_EQ(Log.Live(), 0);
}

}  // namespace
