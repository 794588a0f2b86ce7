// SPDX-License-Identifier: MIT
// What every bridge promises besides what every loop does
// (LoopConformance.h), about the readiness it gives the program's own loop:
// a loop blocked in its wait wakes for a call; one dispatch runs all that
// wait and leaves nothing ready; no wake-up outlives the bridge; a bridge
// ended beside a test loop leaves no hook of its own; it is made on the main
// thread only. Tested once against each bridge.
//
// Each bridge's test binary includes this file once, defines a driver D
// (LoopConformance.h's, with what follows) and instantiates both suites:
//   namespace testsupport {
//   INSTANTIATE_TYPED_TEST_SUITE_P(Poll, LoopContract, TPollDriver);
//   INSTANTIATE_TYPED_TEST_SUITE_P(Poll, BridgeContract, TPollDriver);
//   }
// Besides LoopContract's, D has
//   using TBridge;              the bridge, made with no arguments
//   bool Ready();               whether the loop would find the bridge ready
//                               now; never waits, and leaves it ready
//   void Dispatch();            one dispatch, as the loop makes when it finds
//                               the bridge ready; never waits
//   bool Turn(Bound);           blocks in the loop's own wait until the bridge
//                               is ready, then dispatches (true); false if
//                               Bound passed first
//   bool WakeUpLeft();          with the bridge ended: whether the loop still
//                               held a wake-up of it (taking it); a loop that
//                               drops whatever was addressed to the bridge
//                               has nothing to show and says false
//   static bool SeenInItsWait(std::int64_t Thread);
//                               whether Thread (ThisSystemThread()) was seen
//                               blocked in the loop's wait within the bound
//                               (WaitUntilPolling for a loop that polls)
// Main thread only, like the bridges.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <thread>

#include "BesideATestLoop.h"
#include "Callers.h"
#include "LoopConformance.h"
#include "Waits.h"
#include "simplethreads/platform/Event.h"
#include "simplethreads/platform/MainThread.h"

namespace testsupport {

// For a driver whose RunUntil is its Turn repeated: turns D until Done()
// holds (true) or Bound passes (false).
template <class D>
bool TurnUntil(D& Loop, const std::function<bool()>& Done, std::chrono::milliseconds Bound) {
  using std::chrono::steady_clock;
  const auto Deadline = steady_clock::now() + Bound;
  while (!Done()) {
    const auto Left =
        std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - steady_clock::now());
    if (Left.count() <= 0 || !Loop.Turn(Left)) return Done();
  }
  return true;
}

// The part of a driver that D may take from here, for a bridge made with no
// arguments whose loop runs by repeating its Turn: D derives from
// TTurningDriver<D, TBridge> and adds Ready, Dispatch, Turn, WakeUpLeft and
// SeenInItsWait.
template <class D, class B>
class TTurningDriver {
 public:
  using TBridge = B;
  void Make() { FBridge.emplace(); }
  void End() { FBridge.reset(); }
  bool RunUntil(const std::function<bool()>& Done, std::chrono::milliseconds Bound) {
    return TurnUntil(static_cast<D&>(*this), Done, Bound);
  }

 protected:
  std::optional<B> FBridge;
};

template <class D>
class BridgeContract : public LoopContract<D> {};

TYPED_TEST_SUITE_P(BridgeContract);

TYPED_TEST_P(BridgeContract, ALoopBlockedInItsWaitWakesForACall) {
  namespace platform = simplethreads::platform;
  this->Loop.Make();
  const std::int64_t LoopThread = ThisSystemThread();
  std::atomic<bool> SawItBlocked{false};
  platform::TEvent Go;
  TCallers Callers(1, 1, &Go);
  // The call is made once the loop is blocked in its wait (where the system
  // shows that; elsewhere, once it has had time to get there).
  std::thread Watcher([&] {
    SawItBlocked = TypeParam::SeenInItsWait(LoopThread);
    Go.SetEvent();
  });
  const bool Woke = this->Loop.Turn(WaitBound * 2);
  Watcher.join();
  EXPECT_TRUE(SawItBlocked) << "the loop was never seen blocked in its wait";
  EXPECT_TRUE(Woke) << "the call never woke the loop from its wait";
  EXPECT_TRUE(Callers.AllRan()) << "woken, the loop's dispatch did not run the call";
}

// However many calls wait, one dispatch runs them all; and then the bridge
// is ready no more, so the loop sleeps again instead of spinning.
TYPED_TEST_P(BridgeContract, OneDispatchRunsEveryWaitingCallAndLeavesItUnready) {
  namespace platform = simplethreads::platform;
  this->Loop.Make();
  EXPECT_FALSE(this->Loop.Ready()) << "ready before any call: the loop would spin";
  TCallers Callers(4, 1);
  ASSERT_TRUE(Eventually([] { return platform::QueuedMainThreadCalls() == 4; }))
      << "the callers' calls never all queued";
  ASSERT_TRUE(this->Loop.Ready()) << "calls wait and the bridge is not ready";
  this->Loop.Dispatch();
  EXPECT_EQ(Callers.Ran(), 4u) << "one dispatch must run every call that waited";
  EXPECT_FALSE(this->Loop.Ready()) << "ready with nothing queued: the loop would spin";
}

// The bridge's end drops the wake-up it was sent, and the call behind it
// waits for the next pump: here a new bridge, ready for it at once.
TYPED_TEST_P(BridgeContract, EndedWithAWakeUpPendingItDropsItAndTheNextBridgeRunsTheCall) {
  this->Loop.Make();
  TCallers Callers(1, 1);
  ASSERT_TRUE(Eventually([&] { return this->Loop.Ready(); })) << "the call never made it ready";
  this->Loop.End();
  EXPECT_FALSE(this->Loop.WakeUpLeft()) << "a wake-up outlived its bridge";
  EXPECT_EQ(simplethreads::platform::QueuedMainThreadCalls(), 1u)
      << "the call must wait for the next pump";
  this->Loop.Make();
  EXPECT_TRUE(this->Loop.RunUntil([&] { return Callers.AllRan(); }, WaitBound))
      << "the next bridge never ran the call left waiting";
}

// Beside a test loop, in either order of their ends, the bridge leaves no
// hook of its own behind: a call made after both have ended reaches no dead
// bridge (a use after free, a write into a closed descriptor, a post to a
// destroyed window that fails the call).
TYPED_TEST_P(BridgeContract, EndingInEitherOrderBesideATestLoopLeavesNoDeadHook) {
  EndInEitherOrderBesideATestLoop<typename TypeParam::TBridge>();
}

TYPED_TEST_P(BridgeContract, MustBeMadeOnTheMainThread) {
  EXPECT_TRUE(ThrowsLogicErrorOffTheMainThread([] { typename TypeParam::TBridge Bridge; }));
}

REGISTER_TYPED_TEST_SUITE_P(BridgeContract, ALoopBlockedInItsWaitWakesForACall,
                            OneDispatchRunsEveryWaitingCallAndLeavesItUnready,
                            EndedWithAWakeUpPendingItDropsItAndTheNextBridgeRunsTheCall,
                            EndingInEitherOrderBesideATestLoopLeavesNoDeadHook,
                            MustBeMadeOnTheMainThread);

}  // namespace testsupport
