// SPDX-License-Identifier: MIT
// What every way into an event loop must do alike, tested once against each
// of them: the bridges (Qt's, GLib's, the descriptor's, Win32's) and the test
// loop. LoopContract holds what all of them promise: calls from other
// threads run on the loop's thread, in each thread's order; a call queued
// while a dispatch runs is not lost; a loop made while calls wait runs them,
// and its end puts back the hook it displaced. What a bridge promises
// besides is BridgeContract's (BridgeConformance.h).
//
// Each test binary includes this file (or BridgeConformance.h) once, defines
// a driver D for its loop and instantiates the suite for it:
//   namespace testsupport {
//   INSTANTIATE_TYPED_TEST_SUITE_P(TestLoop, LoopContract, TTestLoopDriver);
//   }
// D is made (default constructor) and destroyed on the main thread, with
// what the loop needs besides the bridge (a context of its own), and ends a
// bridge it still holds. It has
//   void Make();                makes the bridge (or the loop)
//   void End();                 destroys it
//   bool RunUntil(Done, Bound); runs the loop as a program does (blocking in
//                               its wait, dispatching what is ready) until
//                               Done() holds (true) or Bound passes (false)
// Main thread only, like the loops.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "Callers.h"
#include "Pump.h"
#include "Waits.h"
#include "simplethreads/platform/Event.h"
#include "simplethreads/platform/MainThread.h"

namespace testsupport {

template <class D>
class LoopContract : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(simplethreads::platform::MainThreadWakeHook())
        << "a hook was left by a test before";
  }
  D Loop;
};

TYPED_TEST_SUITE_P(LoopContract);

TYPED_TEST_P(LoopContract, CallsFromSeveralThreadsRunOnItsThreadEachThreadsInOrder) {
  this->Loop.Make();
  TCallers Callers(4, 300);
  EXPECT_TRUE(this->Loop.RunUntil([&] { return Callers.AllRan(); }, PumpBound))
      << "the loop never ran all the calls (" << Callers.Ran() << " of 1200 ran)";
  EXPECT_EQ(Callers.Fault(), "");
}

// A call that queues while a dispatch runs the calls before it finds a
// wake-up pending and sends none of its own; the pass that ends then signals
// the loop again for it. A loop that clears its readiness after the calls
// rather than before loses that signal, and the call waits for ever.
TYPED_TEST_P(LoopContract, ACallQueuedWhileADispatchRunsIsNotLost) {
  namespace platform = simplethreads::platform;
  this->Loop.Make();
  platform::TEvent Go;
  TCallers Second(1, 1, &Go);
  bool FirstRan = false, SecondQueued = false;  // written by the first call, on this thread
  std::thread First([&] {
    platform::Synchronize([&] {
      Go.SetEvent();
      SecondQueued = Eventually([] { return platform::QueuedMainThreadCalls() == 1; });
      FirstRan = true;
    });
  });
  const bool Ran = this->Loop.RunUntil([&] { return FirstRan; }, WaitBound);
  if (!Ran) PumpUntilTrue([&] { return FirstRan; });  // lets the first caller go
  First.join();
  ASSERT_TRUE(Ran) << "the first call never ran";
  ASSERT_TRUE(SecondQueued) << "the second call never queued while the first ran";
  EXPECT_TRUE(this->Loop.RunUntil([&] { return Second.AllRan(); }, WaitBound))
      << "the call queued during the dispatch never ran: the loop's wake-up for it was lost";
}

// The hook current before the loop (another loop's; here the test's own)
// is displaced while the loop exists and is current again once it ends: it
// hears of a call that waits then, and of every call after.
TYPED_TEST_P(LoopContract, MadeWhileACallWaitsItRunsItAndItsEndPutsBackTheHookItDisplaced) {
  namespace platform = simplethreads::platform;
  platform::TEvent Called;
  platform::TWakeHookScope Earlier([&] { Called.SetEvent(); });
  TCallers Before(1, 1);
  ASSERT_TRUE(Signalled(Called)) << "the call never reached the earlier hook";
  Called.ResetEvent();

  this->Loop.Make();
  EXPECT_TRUE(this->Loop.RunUntil([&] { return Before.AllRan(); }, WaitBound))
      << "the call that waited when the loop was made never ran";
  {
    TCallers During(1, 1);
    EXPECT_TRUE(this->Loop.RunUntil([&] { return During.AllRan(); }, WaitBound))
        << "a call made while the loop served never ran";
  }
  EXPECT_FALSE(Signalled(Called, std::chrono::milliseconds(0)))
      << "the displaced hook was called while the loop served";

  // Ended with a call waiting: the loop ran it before it ended, or the hook
  // put back hears of it.
  TCallers Waiting(1, 1);
  ASSERT_TRUE(Eventually([] { return platform::QueuedMainThreadCalls() == 1; }))
      << "the call never queued";
  this->Loop.End();
  EXPECT_TRUE(Waiting.AllRan() || Signalled(Called, std::chrono::milliseconds(0)))
      << "a call waiting when the loop ended was neither run nor announced to the hook put back";
  // As the loop of the hook put back would: runs the call, and its pass that
  // finds nothing left ends the wake-up, so the next call sends one.
  while (platform::CheckSynchronize(0)) {
  }
  EXPECT_TRUE(Waiting.AllRan());
  Called.ResetEvent();
  TCallers After(1, 1);
  EXPECT_TRUE(Signalled(Called)) << "the hook the loop displaced never heard of the next call";
}

REGISTER_TYPED_TEST_SUITE_P(LoopContract, CallsFromSeveralThreadsRunOnItsThreadEachThreadsInOrder,
                            ACallQueuedWhileADispatchRunsIsNotLost,
                            MadeWhileACallWaitsItRunsItAndItsEndPutsBackTheHookItDisplaced);

}  // namespace testsupport
