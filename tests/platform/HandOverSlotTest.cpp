// SPDX-License-Identifier: MIT
// THandOverSlot on its own (HandOverSlot.h): the test's thread plays the main
// thread (Open, Close, Run, Complete), other threads are the callers.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Asleep.h"
#include "HandOverSlot.h"
#include "Waits.h"
#include "simplethreads/platform/Event.h"

namespace {

using simplethreads::platform::detail::THandOverSlot;
using testsupport::TWatchdog;
using namespace std::chrono_literals;

// One call handed over: what the caller wrote before it, what the call saw
// and did, and what the caller saw after. The plain fields are ordered only
// by the slot, so the thread sanitizer sees a missing order as a race.
struct TCall {
  int Input = 0;       // the caller's, before the hand-over
  int Seen = -1;       // the call's copy of Input
  int Output = 0;      // the call's
  int SawOutput = -1;  // the caller's copy of Output, after the hand-over
  std::thread::id RanOn;
  std::atomic<int> Runs{0};
  std::atomic<bool> Returned{false};
  bool Accepted = false;  // the caller's, read after its join

  static void Run(void* Data) {
    auto* Call = static_cast<TCall*>(Data);
    Call->Seen = Call->Input;
    Call->Output = Call->Input * 10;
    Call->RanOn = std::this_thread::get_id();
    ++Call->Runs;
  }
};

// A caller thread that hands Call over to Slot.
std::thread HandOver(THandOverSlot& Slot, TCall& Call, std::chrono::nanoseconds Poll,
                     bool AnotherFollows, platformtest::TWaiter* Waiter = nullptr) {
  return std::thread([&Slot, &Call, Poll, AnotherFollows, Waiter] {
    Call.Input = 7;
    if (Waiter) Waiter->AboutToWait();
    Call.Accepted = Slot.TryHandOver(&TCall::Run, &Call, AnotherFollows, Poll);
    Call.Returned.store(true);
    if (Call.Accepted) Call.SawOutput = Call.Output;
  });
}

TEST(THandOverSlot, RefusesACallUntilOpenedAndLeavesItUntouched) {
  const struct {
    const char* Name;
    void (*Prepare)(THandOverSlot&);
  } Cases[] = {
      {"a new slot", [](THandOverSlot&) {}},
      {"a slot opened and closed with nothing handed over",
       [](THandOverSlot& Slot) {
         Slot.Open();
         EXPECT_TRUE(Slot.IsOpen());
         EXPECT_FALSE(Slot.Close()) << "Close found a call that nobody handed over";
       }},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    THandOverSlot Slot;
    Case.Prepare(Slot);
    EXPECT_FALSE(Slot.IsOpen());
    TCall Call;
    EXPECT_FALSE(Slot.TryHandOver(&TCall::Run, &Call, false, 1h));
    EXPECT_EQ(Call.Runs.load(), 0) << "a refused call was run";
    EXPECT_EQ(Slot.Served(), 0u);
    // Opened again, it takes a call once more.
    Slot.Open();
    std::thread Caller = HandOver(Slot, Call, 1h, false);
    EXPECT_TRUE(testsupport::Eventually([&] { return !Slot.IsOpen(); }))
        << "no caller claimed the slot opened again";
    EXPECT_TRUE(Slot.Close());
    Slot.Run();
    Slot.Complete(false);
    TWatchdog Guard("a caller never returned from its completed hand-over");
    Caller.join();
    EXPECT_TRUE(Call.Accepted);
    EXPECT_EQ(Call.Runs.load(), 1);
  }
}

// With no poll the caller sleeps at once, and the test waits until it does
// before it runs and completes the call; with an hour's poll the answer comes
// while it polls. Either way the caller returns only after the call has run
// and been completed, and sees what the call did.
TEST(THandOverSlot, RunsAHandedOverCallOnTheMainSideOnceAndReturnsAfterItsCompletion) {
  const struct {
    std::chrono::nanoseconds Poll;
    bool AnotherFollows;
  } Cases[] = {{0ns, false}, {0ns, true}, {1ms, false}, {1h, true}};
  for (const auto& Case : Cases) {
    SCOPED_TRACE("poll " + std::to_string(Case.Poll.count()) + " ns");
    THandOverSlot Slot;
    TCall Call;
    platformtest::TWaiter Waiter;
    Slot.Open();
    std::thread Caller = HandOver(Slot, Call, Case.Poll, Case.AnotherFollows, &Waiter);
    EXPECT_TRUE(testsupport::Eventually([&] { return !Slot.IsOpen(); }))
        << "the caller never claimed the open slot";
    EXPECT_TRUE(Slot.Close()) << "Close did not see the call handed over";
    if (Case.Poll == 0ns) {
      EXPECT_TRUE(Waiter.Asleep()) << "a caller with no poll never slept";
    }
    EXPECT_FALSE(Call.Returned.load()) << "the caller returned before its call ran";
    EXPECT_EQ(Slot.Run(), Case.AnotherFollows) << "Run lost the caller's promise of another call";
    EXPECT_EQ(Call.Runs.load(), 1);
    EXPECT_EQ(Call.RanOn, std::this_thread::get_id()) << "the call ran off the main side";
    EXPECT_EQ(Call.Seen, 7) << "the call did not see what its caller wrote before it";
    if (Case.Poll == 0ns) {
      EXPECT_TRUE(Waiter.Asleep());
      EXPECT_FALSE(Call.Returned.load()) << "the caller returned before its call was completed";
    }
    Slot.Complete(false);
    {
      TWatchdog Guard("the caller never returned once its call was completed");
      Caller.join();
    }
    EXPECT_TRUE(Call.Accepted);
    EXPECT_EQ(Call.SawOutput, 70) << "the caller did not see what its call did";
    EXPECT_EQ(Call.Runs.load(), 1);
    EXPECT_EQ(Slot.Served(), 1u);
    EXPECT_FALSE(Slot.IsOpen()) << "Complete(false) left the slot open";
    TCall Late;
    EXPECT_FALSE(Slot.TryHandOver(&TCall::Run, &Late, false, 1h))
        << "a slot completed without reopening took a call";
  }
}

TEST(THandOverSlot, CompleteWithReopenTakesTheNextCallWithoutAnOpen) {
  THandOverSlot Slot;
  TCall Calls[3];
  Slot.Open();
  for (int I = 0; I < 3; ++I) {
    SCOPED_TRACE("call " + std::to_string(I));
    std::thread Caller = HandOver(Slot, Calls[I], 1ms, I < 2);
    EXPECT_TRUE(testsupport::Eventually([&] { return !Slot.IsOpen(); }))
        << "no caller claimed the slot";
    EXPECT_TRUE(Slot.Close());
    const bool Follows = Slot.Run();
    Slot.Complete(Follows);
    EXPECT_EQ(Slot.IsOpen(), Follows);
    TWatchdog Guard("a caller never returned once its call was completed");
    Caller.join();
    EXPECT_TRUE(Calls[I].Accepted);
    EXPECT_EQ(Calls[I].SawOutput, 70);
  }
  EXPECT_EQ(Slot.Served(), 3u);
  for (const TCall& Call : Calls) EXPECT_EQ(Call.Runs.load(), 1);
}

// Two callers let go at once at one open slot: one claims it, the other is
// refused at once, before the first call has even run, with its call
// untouched.
TEST(THandOverSlot, OfTwoCallersRacingForTheSlotOneIsTakenAndTheOtherRefused) {
  constexpr int Rounds = 200;
  for (int R = 0; R < Rounds; ++R) {
    THandOverSlot Slot;
    TCall Calls[2];
    // An event, not a std::latch: the latch waits with std::atomic::wait,
    // which was seen to hang under Wine.
    simplethreads::platform::TEvent Start;
    Slot.Open();
    std::vector<std::thread> Callers;
    for (TCall& Call : Calls) {
      Callers.emplace_back([&Slot, &Call, &Start] {
        Start.WaitFor(simplethreads::platform::INFINITE_WAIT);
        Call.Accepted = Slot.TryHandOver(&TCall::Run, &Call, false, 1h);
        Call.Returned.store(true);
      });
    }
    Start.SetEvent();
    EXPECT_TRUE(testsupport::Eventually([&] { return !Slot.IsOpen(); }))
        << "neither caller claimed the open slot";
    EXPECT_TRUE(Slot.Close());
    EXPECT_TRUE(testsupport::Eventually([&] {
      return Calls[0].Returned.load() || Calls[1].Returned.load();
    })) << "the refused caller waited for the other's call";
    Slot.Run();
    Slot.Complete(false);
    {
      TWatchdog Guard("a caller never returned from its hand-over");
      for (auto& C : Callers) C.join();
    }
    ASSERT_NE(Calls[0].Accepted, Calls[1].Accepted) << "round " << R;
    for (const TCall& Call : Calls) {
      ASSERT_EQ(Call.Runs.load(), Call.Accepted ? 1 : 0) << "round " << R;
    }
  }
}

TEST(THandOverSlot, AnExceptionThrownByTheCallIsRethrownToItsCaller) {
  THandOverSlot Slot;
  std::string Caught;
  Slot.Open();
  std::thread Caller([&] {
    try {
      Slot.TryHandOver([](void*) { throw std::runtime_error("refused by the main side"); }, nullptr,
                       false, 0ns);
    } catch (const std::runtime_error& E) {
      Caught = E.what();
    }
  });
  EXPECT_TRUE(testsupport::Eventually([&] { return !Slot.IsOpen(); }));
  EXPECT_TRUE(Slot.Close());
  Slot.Run();
  Slot.Complete(false);
  {
    TWatchdog Guard("the caller of a call that threw never returned");
    Caller.join();
  }
  EXPECT_EQ(Caught, "refused by the main side");
}

}  // namespace
