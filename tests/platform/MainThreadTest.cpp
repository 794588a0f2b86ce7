// SPDX-License-Identifier: MIT
// The main-thread call: where jobs run, in what order, how failures travel,
// and how the main thread is woken.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Pump.h"
#include "Waits.h"
#include "simplethreads/platform/Event.h"
#include "simplethreads/platform/MainThread.h"
#include "simplethreads/platform/Thread.h"

using namespace simplethreads;
using namespace simplethreads::platform;
using testsupport::Eventually;
using testsupport::PumpUntilTrue;
using testsupport::Signalled;
using testsupport::TWatchdog;

namespace {

TEST(Synchronize, OnTheMainThreadRunsTheJobAtOnce) {
  bool Ran = false;
  Synchronize([&] { Ran = true; });
  EXPECT_TRUE(Ran);
  EXPECT_THROW(Synchronize([] { throw std::runtime_error("inline"); }), std::runtime_error);
}

TEST(Synchronize, FromAWorkerRunsOnTheMainThreadAndReturnsAfterwards) {
  std::atomic<bool> OnMain{false};
  std::atomic<bool> SeenAfterReturn{false};
  int Value = 0;  // written on the main thread, read by the worker after the call
  std::atomic<bool> Done{false};
  std::thread Worker([&] {
    Synchronize([&] {
      OnMain = IsMainThread();
      Value = 7;
    });
    SeenAfterReturn = (Value == 7);
    Done = true;
    NotifyMainThread();
  });
  {
    TWatchdog Guard("the worker's call never ran on the main thread, or never returned");
    PumpUntil([&] { return Done.load(); });
    Worker.join();
  }
  EXPECT_TRUE(OnMain);
  EXPECT_TRUE(SeenAfterReturn);
}

TEST(Synchronize, AnExceptionOnTheMainThreadIsRethrownInTheCaller) {
  std::string Caught;
  std::atomic<bool> Done{false};
  std::thread Worker([&] {
    try {
      Synchronize([] { throw std::out_of_range("from main"); });
    } catch (const std::out_of_range& E) {
      Caught = E.what();
    }
    Done = true;
    NotifyMainThread();
  });
  {
    TWatchdog Guard("the failing call never returned to its caller");
    PumpUntil([&] { return Done.load(); });  // the pump itself carries on
    Worker.join();
  }
  EXPECT_EQ(Caught, "from main");
}

TEST(Synchronize, CallsFromManyThreadsRunOneAtATimeInEachThreadsOrder) {
  constexpr int Threads = 8, Calls = 200;
  std::vector<std::vector<int>> Seen(Threads);  // main thread only
  int Running = 0, MaxRunning = 0;              // main thread only
  std::atomic<int> Finished{0};
  std::vector<std::thread> Workers;
  for (int T = 0; T < Threads; ++T) {
    Workers.emplace_back([&, T] {
      for (int I = 0; I < Calls; ++I) {
        Synchronize([&, T, I] {
          MaxRunning = std::max(MaxRunning, ++Running);
          Seen[T].push_back(I);
          --Running;
        });
      }
      ++Finished;
      NotifyMainThread();
    });
  }
  {
    TWatchdog Guard("the callers' calls never all ran");
    PumpUntil([&] { return Finished.load() == Threads; });
    for (auto& W : Workers) W.join();
  }
  EXPECT_EQ(MaxRunning, 1);
  for (int T = 0; T < Threads; ++T) {
    ASSERT_EQ(Seen[T].size(), static_cast<std::size_t>(Calls));
    for (int I = 0; I < Calls; ++I) ASSERT_EQ(Seen[T][I], I) << "thread " << T;
  }
}

// The main thread holds back (it does not pump) while three threads queue one
// call each, each starting only once the call before it is known to be
// queued; then it pumps, and the calls run in the order they were queued.
TEST(Synchronize, CallsQueuedWhileTheMainThreadIsBusyRunInTheOrderTheyWereQueued) {
  constexpr int Callers = 3;
  std::vector<int> Order;  // main thread only
  TWatchdog Guard("the queued calls never all ran");
  std::vector<std::thread> Threads;
  for (int T = 1; T <= Callers; ++T) {
    Threads.emplace_back([&Order, T] { Synchronize([&Order, T] { Order.push_back(T); }); });
    EXPECT_TRUE(Eventually([T] { return QueuedMainThreadCalls() == static_cast<std::size_t>(T); }))
        << "call " << T << " was never queued";
  }
  EXPECT_TRUE(PumpUntilTrue([&] { return Order.size() == Callers; }, testsupport::WaitBound))
      << "the pump did not run the queued calls";
  for (auto& Thread : Threads) Thread.join();
  EXPECT_EQ(Order, (std::vector<int>{1, 2, 3}));
}

// Counts wake-ups, or fails them while FFail is set; removes itself at the
// end of the test.
class WakeHook : public testing::Test {
 protected:
  void SetUp() override {
    SetMainThreadWakeHook([this] {
      if (FFail) throw std::runtime_error("no wake-up");
      ++FWakes;
      FWoken.SetEvent();
    });
  }
  void TearDown() override { SetMainThreadWakeHook({}); }

  // An event loop: a pass of CheckSynchronize for each wake-up, until Done.
  // Returns false if a wake-up failed to come within Bound (a lost wake-up).
  bool RunLoopUntil(const std::function<bool()>& Done, std::uint32_t BoundMs = 20000) {
    while (!Done()) {
      if (FWoken.WaitFor(BoundMs) != TWaitResult::wrSignaled) return false;
      FWoken.ResetEvent();
      CheckSynchronize(0);
    }
    return true;
  }

  std::atomic<int> FWakes{0};
  std::atomic<bool> FFail{false};
  TEvent FWoken;
};

TEST_F(WakeHook, IsCalledOnceWhileAWakeUpIsPending) {
  // The callers block until the main thread runs their calls: a failure
  // below still pumps them free before the joins.
  TWatchdog Guard("the callers' calls never all ran");
  std::atomic<int> Ran{0};
  std::thread A([&] { Synchronize([&] { ++Ran; }); });
  EXPECT_TRUE(Signalled(FWoken)) << "A's call never called the wake hook";  // A is queued
  // B queues while the first wake-up is still unanswered: no second wake-up.
  std::thread B([&] { Synchronize([&] { ++Ran; }); });
  EXPECT_TRUE(Eventually([] { return QueuedMainThreadCalls() >= 2; }))
      << "B's call was never queued";
  EXPECT_TRUE(PumpUntilTrue([&] { return Ran.load() == 2; }));
  A.join();
  B.join();
  EXPECT_EQ(FWakes.load(), 1);

  // Once the main thread has found the queue empty, the next call wakes it again.
  FWoken.ResetEvent();
  std::thread C([&] { Synchronize([&] { ++Ran; }); });
  EXPECT_TRUE(Signalled(FWoken)) << "C's call never called the wake hook";
  EXPECT_TRUE(PumpUntilTrue([&] { return Ran.load() == 3; }));
  C.join();
  EXPECT_EQ(FWakes.load(), 2);
}

TEST_F(WakeHook, CheckSynchronizeDoesNotChaseCallsQueuedWhileItRuns) {
  TWatchdog Guard("the two calls never both ran");
  std::atomic<bool> SecondRan{false};
  std::thread Second;
  std::thread First([&] {
    Synchronize([&] {
      // While this runs on the main thread, another call is queued.
      Second = std::thread([&] { Synchronize([&] { SecondRan = true; }); });
      EXPECT_TRUE(Eventually([] { return QueuedMainThreadCalls() > 0; }))
          << "the second call was never queued";
    });
  });
  EXPECT_TRUE(Signalled(FWoken)) << "the first call never called the wake hook";
  const int WakesBefore = FWakes.load();
  EXPECT_TRUE(CheckSynchronize(0));
  First.join();
  // The second call was left for the next pass, and the hook was called again
  // so that the event loop comes back for it.
  EXPECT_FALSE(SecondRan);
  EXPECT_EQ(FWakes.load(), WakesBefore + 1);
  EXPECT_TRUE(CheckSynchronize(0));
  EXPECT_TRUE(SecondRan);
  Second.join();
}

// Callers that announce their next call are served, while the main thread
// polls for it, through the hand-over slot beside the queue; several such
// streams at once race for it and fall back to the queue. Every call runs
// once, on the main thread, one at a time, in its caller's order, and a
// failure reaches its own caller on either path.
TEST_F(WakeHook, AnnouncedCallsFromSeveralCallersRunOnceInOrderOnEitherPath) {
  constexpr int Callers = 3, Calls = 3000, FailEvery = 7;
  std::vector<std::vector<int>> Seen(Callers);  // main thread only
  int Running = 0, MaxRunning = 0;              // main thread only
  std::atomic<int> Finished{0};
  std::atomic<int> Failures{0};
  std::vector<std::thread> Threads;
  for (int T = 0; T < Callers; ++T) {
    Threads.emplace_back([&, T] {
      for (int I = 0; I < Calls; ++I) {
        try {
          Synchronize(
              [&, T, I] {
                if (!IsMainThread()) ADD_FAILURE() << "a call ran off the main thread";
                MaxRunning = std::max(MaxRunning, ++Running);
                Seen[T].push_back(I);
                --Running;
                if (I % FailEvery == 0) throw std::runtime_error("call failed");
              },
              I + 1 < Calls);
        } catch (const std::runtime_error&) {
          ++Failures;
        }
      }
      ++Finished;
      NotifyMainThread();
    });
  }
  // Judged on the main thread by the calls it ran: the callers' own end
  // brings no wake-up.
  auto AllRan = [&] {
    for (const auto& S : Seen)
      if (S.size() < static_cast<std::size_t>(Calls)) return false;
    return true;
  };
  bool Done;
  {
    // A call lost between the slot and the queue leaves its caller blocked.
    TWatchdog Guard("an announced call was never run", std::chrono::milliseconds(30000));
    Done = RunLoopUntil(AllRan, 10000);
    if (!Done) PumpUntilTrue([&] { return Finished.load() == Callers; });  // let the callers go
    for (auto& Thread : Threads) Thread.join();
  }
  ASSERT_TRUE(Done) << "a call's wake-up was lost";
  EXPECT_EQ(MaxRunning, 1);
  EXPECT_EQ(Failures.load(), Callers * ((Calls + FailEvery - 1) / FailEvery));
  for (int T = 0; T < Callers; ++T) {
    ASSERT_EQ(Seen[T].size(), static_cast<std::size_t>(Calls)) << "caller " << T;
    for (int I = 0; I < Calls; ++I) ASSERT_EQ(Seen[T][I], I) << "caller " << T;
  }
  std::printf("wake-ups for %d calls: %d\n", Callers * Calls, FWakes.load());
}

// A stream of plain-function calls in which every other call outlasts its
// caller's poll for the answer (but fits a pass several times over). The
// short ones return while their caller still polls, so that the long ones
// after them are mostly handed over through the slot: their caller sleeps,
// on whichever path the call took, and each completion wakes it.
TEST_F(WakeHook, PlainCallsThatOutlastTheCallersPollWakeTheirCallerOnEitherPath) {
  constexpr int Calls = 300;
  struct TCount {
    int Ran = 0;  // main thread only
  } Count;
  const std::size_t HandedOverBefore = HandedOverMainThreadCalls();
  std::atomic<bool> Finished{false};
  std::thread Caller([&] {
    for (int I = 0; I < Calls; ++I) {
      Synchronize(
          [](void* Data) {
            // The odd calls take longer than any caller polls before it sleeps.
            if (++static_cast<TCount*>(Data)->Ran % 2 == 0) {
              std::this_thread::sleep_for(std::chrono::microseconds(120));
            }
          },
          &Count, I + 1 < Calls);
    }
    Finished = true;
    NotifyMainThread();
  });
  bool Done;
  {
    TWatchdog Guard("a sleeping caller was never woken", std::chrono::milliseconds(30000));
    Done = RunLoopUntil([&] { return Count.Ran == Calls; }, 10000);
    PumpUntilTrue([&] { return Finished.load(); });  // the last caller's return
    Caller.join();
  }
  ASSERT_TRUE(Done) << "a call's wake-up was lost";
  EXPECT_EQ(Count.Ran, Calls);
  std::printf("calls handed over through the slot: %zu of %d\n",
              HandedOverMainThreadCalls() - HandedOverBefore, Calls);
}

// A pass of CheckSynchronize run inside a call (an event loop nested in the
// call) does not poll for announced calls: the slot may still hold the very
// call it runs in. Another caller's announced next call waits for the outer
// pass instead of being served, and completed, by the nested one. (How many
// of the outer calls came through the slot is printed: few, as a rule.)
TEST_F(WakeHook, APassNestedInACallLeavesAnnouncedCallsToTheOuterPass) {
  int Rounds = 0, Nested = 0, OuterHandedOver = 0;
  for (int Round = 0; Round < 200; ++Round) {
    std::atomic<bool> OuterReturned{false}, SecondRan{false}, BDone{false};
    bool OuterEnded = false;  // main thread only
    // Read on the main thread when A's last call before the outer one runs.
    std::size_t HandedOverBefore = 0;
    std::thread B;
    std::thread A([&] {
      // A stream, so that the main thread may be polling for A's next call
      // when it comes.
      for (int I = 0; I < 20; ++I) {
        Synchronize(
            [](void* Before) { *static_cast<std::size_t*>(Before) = HandedOverMainThreadCalls(); },
            &HandedOverBefore, true);
      }
      Synchronize([&] {
        // Whether this call came through the slot (counted as it starts).
        if (HandedOverMainThreadCalls() > HandedOverBefore) ++OuterHandedOver;
        B = std::thread([&] {
          Synchronize([] {}, true);
          Synchronize([&] { SecondRan = true; });
          BDone = true;
          NotifyMainThread();
        });
        if (!Eventually([] { return QueuedMainThreadCalls() > 0; })) {
          ADD_FAILURE() << "B's first call was never queued";
          return;
        }
        CheckSynchronize(0);  // runs B's first call, which announces its second
        ++Nested;
        EXPECT_FALSE(OuterReturned) << "the outer call's caller left before it ended";
        EXPECT_FALSE(SecondRan) << "the nested pass served B's second call";
        OuterEnded = true;
      });
      OuterReturned = true;
      NotifyMainThread();
    });
    {
      TWatchdog Guard("a call around a nested pass never ran", std::chrono::milliseconds(30000));
      // Judged by the outer call's end: its caller's return brings no wake-up.
      ASSERT_TRUE(RunLoopUntil([&] { return OuterEnded; }))
          << "round " << Round << ": a wake-up was lost";
      ASSERT_TRUE(PumpUntilTrue([&] { return OuterReturned.load(); })) << "round " << Round;
      A.join();
      ASSERT_TRUE(PumpUntilTrue([&] { return BDone.load(); })) << "round " << Round;
      B.join();
    }
    ASSERT_TRUE(SecondRan);
    ++Rounds;
  }
  EXPECT_EQ(Nested, Rounds);
  std::printf("outer calls handed over through the slot: %d of %d\n", OuterHandedOver, Rounds);
}

// Callers that announce another call every time, without end: the pass that
// serves them chases their calls for a fraction of a millisecond and then
// returns to the event loop, so that input, painting and timers are not
// starved. Each call returns only once another caller's call is queued (or
// the test stops), so whenever the pass looks for the next call it finds
// one, however slowly the callers run: only the pass's own end can end it.
// The bound is generous next to the half millisecond a pass takes.
TEST_F(WakeHook, APassReturnsToTheLoopWhileCallersAnnounceCallsWithoutEnd) {
  constexpr int Callers = 6;
  std::atomic<bool> Stop{false};
  std::atomic<int> Ran{0}, Finished{0}, NotFollowed{0};
  const auto Call = [&] {
    ++Ran;
    if (!Eventually([&] { return Stop.load() || QueuedMainThreadCalls() > 0; })) ++NotFollowed;
  };
  std::vector<std::thread> Threads;
  for (int T = 0; T < Callers; ++T) {
    Threads.emplace_back([&] {
      while (!Stop.load()) Synchronize(Call, true);
      ++Finished;
      NotifyMainThread();
    });
  }
  ASSERT_TRUE(Eventually([] { return QueuedMainThreadCalls() == Callers; }))
      << "the callers' first calls were never queued";
  double PassMs;
  {
    TWatchdog Guard("a pass of CheckSynchronize never returned while callers kept announcing calls",
                    std::chrono::milliseconds(5000));
    const auto Start = std::chrono::steady_clock::now();
    CheckSynchronize(0);
    PassMs = testsupport::MsSince(Start);
  }
  const int InThePass = Ran.load();
  Stop = true;
  {
    TWatchdog Guard("the callers never finished after they were told to stop");
    PumpUntilTrue([&] { return Finished.load() == Callers; });
    for (auto& Thread : Threads) Thread.join();
  }
  EXPECT_LT(PassMs, 2000.0) << "the pass held the main thread while calls kept coming";
  EXPECT_GE(InThePass, Callers);
  EXPECT_EQ(NotFollowed.load(), 0) << "a call found no other caller's call queued behind it";
  std::printf("one pass: %.3f ms, %d calls\n", PassMs, InThePass);
}

TEST_F(WakeHook, AHookThatFailsLeavesNoWakeUpPendingAndNoCallQueued) {
  FFail = true;
  // A call whose wake-up fails is not queued: the failure reaches its caller.
  std::thread Failing([] { EXPECT_THROW(Synchronize([] { ADD_FAILURE(); }), std::runtime_error); });
  {
    TWatchdog Guard("a call whose wake-up failed was left queued, blocking its caller");
    Failing.join();
  }
  EXPECT_EQ(QueuedMainThreadCalls(), 0u);
  FFail = false;

  std::atomic<bool> Ran{false};
  std::thread Caller([&] { Synchronize([&] { Ran = true; }); });
  EXPECT_TRUE(RunLoopUntil([&] { return Ran.load(); }));
  if (!Ran) PumpUntilTrue([&] { return Ran.load(); });
  Caller.join();
  EXPECT_EQ(FWakes.load(), 1);
}

// Two callers and a hook that fails for the first once the second has
// queued behind it (and so skipped the hook: a wake-up was pending). The
// first caller's failure must not strand the second's call: it is woken for
// (the hook is called again), or, when the hook fails again, it fails too,
// with the hook's error, rather than wait for an unrelated call.
TEST(WakeHookFailure, ACallQueuedBehindAFailedWakeUpIsWokenForOrFails) {
  struct TCase {
    const char* Name;
    bool KeepsFailing;
  };
  for (const TCase& Case :
       {TCase{"the hook fails once", false}, TCase{"the hook keeps failing", true}}) {
    SCOPED_TRACE(Case.Name);
    std::atomic<int> Calls{0};
    TEvent Woken;
    SetMainThreadWakeHook([&] {
      if (++Calls == 1) {  // the first caller's
        EXPECT_TRUE(Eventually([] { return QueuedMainThreadCalls() == 2; }))
            << "the second call never queued behind the first";
        throw std::runtime_error("no wake-up");
      }
      if (Case.KeepsFailing) throw std::runtime_error("no wake-up");
      Woken.SetEvent();
    });
    std::atomic<bool> SecondRan{false}, SecondFailed{false};
    std::thread First([] { EXPECT_THROW(Synchronize([] { ADD_FAILURE(); }), std::runtime_error); });
    ASSERT_TRUE(Eventually([&] { return Calls.load() >= 1; })) << "the first call never woke";
    std::thread Second([&] {
      try {
        Synchronize([&] { SecondRan = true; });
      } catch (const std::runtime_error&) {
        SecondFailed = true;
      }
    });
    {
      TWatchdog Guard("the first caller never returned from its failed call");
      First.join();
    }
    if (Case.KeepsFailing) {
      TWatchdog Guard(
          "the second call neither ran nor failed: it waits for a wake-up nobody sends");
      Second.join();
      EXPECT_TRUE(SecondFailed);
    } else {
      EXPECT_TRUE(Signalled(Woken)) << "nothing woke the main thread for the second call";
      EXPECT_TRUE(PumpUntilTrue([&] { return SecondRan.load(); }));
      Second.join();
    }
    EXPECT_EQ(QueuedMainThreadCalls(), 0u);
    SetMainThreadWakeHook({});
  }
}

// As above, when a join on the main thread took the first call while its
// hook was still running, and ended before the second call queued: the join
// does not look at the queue again, so the first caller's failure must still
// wake the main thread for the second call.
TEST(WakeHookFailure, ACallQueuedBehindAFailedWakeUpIsWokenForWhenAJoinTookTheFirst) {
  std::atomic<int> Calls{0};
  std::atomic<bool> FirstRan{false}, SecondRan{false};
  TEvent Woken;
  SetMainThreadWakeHook([&] {
    if (++Calls == 1) {  // the first caller's: fails once its call ran and the second queued
      EXPECT_TRUE(Eventually([&] { return FirstRan.load() && QueuedMainThreadCalls() == 1; }))
          << "the second call never queued after the first ran";
      throw std::runtime_error("no wake-up");
    }
    Woken.SetEvent();
  });
  std::thread First([&] { Synchronize([&] { FirstRan = true; }); });
  {
    TWatchdog Guard("the join never ran the first call");
    PumpUntil([&] { return FirstRan.load(); });
  }
  std::thread Second([&] { Synchronize([&] { SecondRan = true; }); });
  {
    TWatchdog Guard("the first caller never returned from its call, run by the join");
    First.join();
  }
  EXPECT_TRUE(Signalled(Woken)) << "nothing woke the main thread for the second call";
  EXPECT_TRUE(PumpUntilTrue([&] { return SecondRan.load(); }));
  Second.join();
  SetMainThreadWakeHook({});
}

// A call of the old hook still running when the hook is replaced: the
// replacement returns only after it, and the new hook (called at once, for
// the call waiting) never runs beside it. A replacement that waits cannot be
// seen waiting, so the old hook lasts until the new one is called or 200 ms.
TEST(WakeHookReplacement, WaitsForACallOfTheOldHookStillRunning) {
  TEvent Entered, NewCalled;
  std::atomic<bool> OldRunning{false}, Overlapped{false};
  SetMainThreadWakeHook([&] {
    // Through locals: a replacement that does not wait destroys this closure.
    std::atomic<bool>& Running = OldRunning;
    TEvent& Gate = NewCalled;
    Running = true;
    Entered.SetEvent();
    Gate.WaitFor(200);
    Running = false;
  });
  std::atomic<bool> Ran{false};
  std::thread Caller([&] { Synchronize([&] { Ran = true; }); });
  ASSERT_TRUE(Signalled(Entered)) << "the call never called the old hook";
  {
    TWatchdog Guard("replacing the hook never returned, though the old hook's call ends");
    SetMainThreadWakeHook([&] {
      Overlapped = OldRunning.load();
      NewCalled.SetEvent();
    });
  }
  EXPECT_TRUE(Signalled(NewCalled, std::chrono::milliseconds(0)))
      << "the new hook was not called at once for the call waiting";
  EXPECT_FALSE(Overlapped) << "the new hook ran while a call of the old one was still running";
  EXPECT_TRUE(PumpUntilTrue([&] { return Ran.load(); }));
  Caller.join();
  SetMainThreadWakeHook({});
}

// Hooks that note their name when called (main thread only), and which of
// them is current.
class TNamedHooks {
 public:
  std::function<void()> Named(std::string Name) {
    return [this, Name] { FCalled = Name; };
  }
  std::string Current() {
    FCalled = "none";
    if (const auto Hook = MainThreadWakeHook()) Hook();
    return FCalled;
  }

 private:
  std::string FCalled;
};

// Installations by owners that end in either order: the hook current after
// each end is the newest installation still in place, else the hook that
// was there before them; a hook once removed is never current again.
TEST(WakeHookScope, OwnersEndInAnyOrderAndARemovedHookNeverComesBack) {
  struct TCase {
    const char* Name;
    bool OlderEndsFirst;
  };
  for (const TCase& Case : {TCase{"newest first", false}, TCase{"oldest first", true}}) {
    SCOPED_TRACE(Case.Name);
    TNamedHooks Hooks;
    SetMainThreadWakeHook(Hooks.Named("before"));
    auto Older = std::make_unique<TWakeHookScope>(Hooks.Named("older"));
    auto Newer = std::make_unique<TWakeHookScope>(Hooks.Named("newer"));
    EXPECT_EQ(Hooks.Current(), "newer");
    if (Case.OlderEndsFirst) {
      Older.reset();
      EXPECT_EQ(Hooks.Current(), "newer");
    } else {
      Newer.reset();
      EXPECT_EQ(Hooks.Current(), "older");
    }
    Older.reset();
    Newer.reset();
    EXPECT_EQ(Hooks.Current(), "before");
    SetMainThreadWakeHook({});
  }
}

// What a scope does with the plain setter and with failures: a hook set over
// an installation replaces that installation's hook, and its end still brings
// back what it displaced; a hook whose first call fails is not installed; an
// owner installs once; and a hook made current with calls waiting is called.
TEST(WakeHookScope, KeepsTheStackWhateverIsSetOverItOrFails) {
  TNamedHooks Hooks;
  SetMainThreadWakeHook(Hooks.Named("before"));
  {
    TWakeHookScope Scope(Hooks.Named("scope"));
    SetMainThreadWakeHook(Hooks.Named("set over it"));
    EXPECT_EQ(Hooks.Current(), "set over it");
    EXPECT_THROW(InstallMainThreadWakeHook(&Scope, [] {}), std::logic_error);
  }
  EXPECT_EQ(Hooks.Current(), "before");

  // A call waits (queued with no hook): a hook made current is called at once.
  SetMainThreadWakeHook({});
  TEvent Woken;
  std::atomic<bool> Ran{false};
  std::thread Caller([&] { Synchronize([&] { Ran = true; }); });
  ASSERT_TRUE(Eventually([] { return QueuedMainThreadCalls() == 1; })) << "the call never queued";
  EXPECT_THROW(TWakeHookScope([]() { throw std::runtime_error("no wake-up"); }),
               std::runtime_error);
  EXPECT_FALSE(MainThreadWakeHook()) << "a hook whose first call failed stayed installed";
  {
    TWakeHookScope Scope([&] { Woken.SetEvent(); });
    EXPECT_TRUE(Signalled(Woken)) << "the installed hook was not called for the call waiting";
    Woken.ResetEvent();
    {
      TWakeHookScope Inner([] {});
    }
    EXPECT_TRUE(Signalled(Woken)) << "the hook put back was not called for the call waiting";
  }
  EXPECT_TRUE(PumpUntilTrue([&] { return Ran.load(); }));
  Caller.join();
  SetMainThreadWakeHook({});
}

TEST(WakeHookCall, RunsAfterItsCallIsQueuedAndOutsideTheQueuesLock) {
  // A hook that looks at the call queue: with the queue's lock still held it
  // would block its caller for ever (and the pump below with it).
  TWatchdog Guard(
      "the wake hook's look at the call queue never returned: it ran with the lock held");
  std::atomic<std::size_t> SeenQueued{0};
  TEvent Woken;
  SetMainThreadWakeHook([&] {
    SeenQueued = QueuedMainThreadCalls();
    Woken.SetEvent();
  });
  std::atomic<bool> Ran{false};
  std::thread Caller([&] { Synchronize([&] { Ran = true; }); });
  EXPECT_TRUE(Signalled(Woken)) << "the wake hook never finished";
  EXPECT_EQ(SeenQueued.load(), 1u) << "the hook ran before its call was queued";
  EXPECT_TRUE(PumpUntilTrue([&] { return Ran.load(); }));
  Caller.join();
  SetMainThreadWakeHook({});
}

// A thread whose body synchronises one call onto the main thread.
class TSyncOnce final : public TThread {
 public:
  explicit TSyncOnce(std::atomic<int>& Ran) : FRan(Ran) {}

 private:
  void Execute() override {
    Synchronize([this] { ++FRan; });
  }
  std::atomic<int>& FRan;
};

TEST(Synchronize, ACallThatJoinsAThreadStillRunsTheCallsQueuedBehindIt) {
  // The outer call, running on the main thread, joins a thread that itself
  // needs the main thread: the join must run that call although the outer
  // one has not finished.
  std::atomic<int> InnerRan{0};
  std::atomic<bool> OuterDone{false};
  std::thread Outer([&] {
    Synchronize([&] {
      auto Inner = MakeThread<TSyncOnce>(InnerRan);
      Inner->WaitFor();
    });
    OuterDone = true;
    NotifyMainThread();
  });
  {
    TWatchdog Guard("the outer call, joining a thread that calls the main thread, never returned");
    PumpUntil([&] { return OuterDone.load(); });
    Outer.join();
  }
  EXPECT_EQ(InnerRan.load(), 1);
}

TEST(PumpUntil, OffTheMainThreadWaitsWithoutRunningCalls) {
  std::atomic<bool> Flag{false}, WaiterReturned{false};
  std::thread Waiter([&] {
    PumpUntil([&] { return Flag.load(); });
    WaiterReturned = true;
  });
  Flag = true;
  NotifyMainThread();
  {
    TWatchdog Guard("a waiter off the main thread never saw its condition hold");
    Waiter.join();
  }
  EXPECT_TRUE(WaiterReturned);
}

// Off the main thread, the main thread's own calls refuse, and say which
// thread is the main one and how it became so.
TEST(CheckSynchronize, RefusesToRunOffTheMainThreadNamingSetMainThread) {
  struct TCallCase {
    const char* Name;
    std::function<void()> Call;
  };
  const TCallCase Cases[] = {
      {"CheckSynchronize", [] { CheckSynchronize(0); }},
      {"SetMainThreadWakeHook", [] { SetMainThreadWakeHook([] {}); }},
      {"InstallMainThreadWakeHook", [] { TWakeHookScope Scope([] {}); }},
      {"RemoveMainThreadWakeHook",
       [] {
         static const int Owner = 0;
         RemoveMainThreadWakeHook(&Owner);
       }},
  };
  for (const TCallCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    std::string What;
    std::thread([&] {
      try {
        Case.Call();
      } catch (const std::logic_error& E) {
        What = E.what();
      }
    }).join();
    ASSERT_FALSE(What.empty()) << Case.Name << " ran off the main thread";
    const std::string Says = std::string(Case.Name) + " must be called on the main thread";
    for (const std::string& Part :
         {Says, std::string("the one that called platform::SetMainThread()"),
          std::string("on the thread that runs the event loop")})
      EXPECT_NE(What.find(Part), std::string::npos)
          << "\"" << What << "\" lacks \"" << Part << "\"";
  }
}

}  // namespace
