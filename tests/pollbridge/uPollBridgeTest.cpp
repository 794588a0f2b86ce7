// SPDX-License-Identifier: MIT
// The descriptor bridge: main-thread calls queued by other threads run from a
// loop that waits on the bridge's descriptor (on Windows its event) and calls
// Dispatch, with nothing else pumping them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "BesideATestLoop.h"
#include "Callers.h"
#include "Waits.h"
#include "simplethreads/platform/Event.h"
#include "simplethreads/platform/MainThread.h"
#include "simplethreads/pollbridge/uPollBridge.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#endif

using namespace simplethreads;
using testsupport::TCallers;

namespace {

// Whether the bridge is ready within Bound: the loop's wait.
bool Ready(const TPollBridge& Bridge, std::chrono::milliseconds Bound) {
#if defined(_WIN32)
  return ::WaitForSingleObject(Bridge.Handle(), static_cast<DWORD>(Bound.count())) == WAIT_OBJECT_0;
#else
  pollfd Watched{Bridge.Descriptor(), POLLIN, 0};
  return ::poll(&Watched, 1, static_cast<int>(Bound.count())) == 1 &&
         (Watched.revents & POLLIN) != 0;
#endif
}

// The loop of a program: waits for readiness, dispatches, until Done; false
// if a wait found nothing within the bound while Done was still false.
bool RunLoopUntil(TPollBridge& Bridge, const std::function<bool()>& Done) {
  while (!Done()) {
    if (!Ready(Bridge, testsupport::WaitBound)) return false;
    Bridge.Dispatch();
  }
  return true;
}

TEST(PollBridge, CallsFromSeveralThreadsRunInOrderFromTheLoop) {
  TPollBridge Bridge;
  TCallers Callers(4, 300);
  EXPECT_TRUE(RunLoopUntil(Bridge, [&] { return Callers.AllRan(); }))
      << "the descriptor was never ready again with calls waiting (" << Callers.Ran()
      << " of 1200 ran)";
  EXPECT_EQ(Callers.Fault(), "");
}

TEST(PollBridge, ALoopBlockedInItsWaitWakesForACall) {
  TPollBridge Bridge;
  const std::int64_t Loop = testsupport::ThisSystemThread();
  std::atomic<bool> SawItBlocked{false};
  platform::TEvent Go;
  TCallers Callers(1, 1, &Go);
  // The call is made once the loop is blocked in its wait (where the system
  // shows that; elsewhere, once it has had time to get there).
  std::thread Watcher([&] {
    SawItBlocked = testsupport::WaitUntilPolling(Loop);
    Go.SetEvent();
  });
  const bool Woke = Ready(Bridge, testsupport::WaitBound * 2);
  Watcher.join();
  EXPECT_TRUE(SawItBlocked) << "the loop was never seen blocked in its wait";
  ASSERT_TRUE(Woke) << "the call never woke the loop from its wait";
  Bridge.Dispatch();
  EXPECT_TRUE(Callers.AllRan());
}

// However many calls wait, the descriptor is made ready once; and once they
// have run it is ready no more, so the loop sleeps again.
TEST(PollBridge, ManyWaitingCallsMakeItReadyOnceAndDispatchClearsIt) {
  TPollBridge Bridge;
  TCallers Callers(4, 1);
  ASSERT_TRUE(testsupport::Eventually([] { return platform::QueuedMainThreadCalls() == 4; }))
      << "the callers' calls never all queued";
  ASSERT_TRUE(Ready(Bridge, std::chrono::milliseconds(0)));
#if defined(__linux__)
  // The eventfd counts the wake-ups sent.
  unsigned long long WakeUps = 0;
  ASSERT_EQ(::read(Bridge.Descriptor(), &WakeUps, sizeof WakeUps),
            static_cast<ssize_t>(sizeof WakeUps));
  EXPECT_EQ(WakeUps, 1u);
  // Put back as found, for Dispatch to clear.
  ASSERT_EQ(::write(Bridge.Descriptor(), &WakeUps, sizeof WakeUps),
            static_cast<ssize_t>(sizeof WakeUps));
#endif
  Bridge.Dispatch();
  EXPECT_EQ(Callers.Ran(), 4u);
  EXPECT_FALSE(Ready(Bridge, std::chrono::milliseconds(0)))
      << "ready with nothing queued: the loop would spin";
}

// A call that queues while Dispatch runs the calls before it finds a wake-up
// pending and sends none of its own; the pass that ends then makes the
// descriptor ready for it. Readiness cleared after the calls would lose that,
// and the call would wait for ever.
TEST(PollBridge, ACallQueuedWhileDispatchRunsKeepsTheDescriptorReady) {
  TPollBridge Bridge;
  platform::TEvent Go;
  TCallers Second(1, 1, &Go);
  bool SecondQueued = false;
  std::thread First([&] {
    platform::Synchronize([&] {
      Go.SetEvent();
      SecondQueued = testsupport::Eventually([] { return platform::QueuedMainThreadCalls() == 1; });
    });
  });
  ASSERT_TRUE(Ready(Bridge, testsupport::WaitBound)) << "the first call never made it ready";
  Bridge.Dispatch();
  First.join();
  ASSERT_TRUE(SecondQueued) << "the second call never queued while the first ran";
  ASSERT_TRUE(Ready(Bridge, testsupport::WaitBound))
      << "the call queued during Dispatch left the descriptor unready: its wake-up was lost";
  Bridge.Dispatch();
  EXPECT_TRUE(Second.AllRan());
}

// Dispatch with nothing ready (before any call, and again after one) returns
// at once: its clearing of the readiness must not wait for a wake-up.
TEST(PollBridge, DispatchWithNothingReadyReturns) {
  TPollBridge Bridge;
  testsupport::TWatchdog Guard("Dispatch with nothing ready never returned: it waited to clear it");
  Bridge.Dispatch();
  TCallers Callers(1, 1);
  EXPECT_TRUE(RunLoopUntil(Bridge, [&] { return Callers.AllRan(); }))
      << "the descriptor was never ready for the call";
  Bridge.Dispatch();
}

// Beside a test loop, in either order of their ends, the bridge leaves no
// hook of its own behind: a call made after both have ended writes nothing
// into the file that now has the bridge's descriptor number.
TEST(PollBridge, EndingInEitherOrderBesideATestLoopLeavesNoDeadHook) {
#if defined(_WIN32)
  testsupport::EndInEitherOrderBesideATestLoop<TPollBridge>();
#else
  int Number = -1, Reused = -1;
  testsupport::EndInEitherOrderBesideATestLoop<TPollBridge>(
      [&](TPollBridge& Bridge) { Number = Bridge.Descriptor(); },
      [&] {
        // The lowest free number is taken: the one the bridge closed.
        Reused = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        EXPECT_EQ(Reused, Number) << "the descriptor number was not reused: nothing to look at";
      },
      [&] {
        unsigned long long Written = 0;
        EXPECT_EQ(::read(Reused, &Written, sizeof Written), -1)
            << "a dead bridge's hook wrote into another file: " << Written;
        ::close(Reused);
      });
#endif
}

TEST(PollBridge, DestroyedWithAWakeUpPendingLeavesTheCallForTheNextBridge) {
  TCallers Callers(1, 1);
  {
    TPollBridge Bridge;
    ASSERT_TRUE(Ready(Bridge, testsupport::WaitBound)) << "the call never made it ready";
  }
  EXPECT_EQ(platform::QueuedMainThreadCalls(), 1u) << "the call must wait for the next pump";
  TPollBridge Next;  // finds the call waiting, and is ready at once
  EXPECT_TRUE(RunLoopUntil(Next, [&] { return Callers.AllRan(); }))
      << "the next bridge was never ready for the call left waiting";
}

TEST(PollBridge, MustBeMadeOnTheMainThread) {
  EXPECT_TRUE(testsupport::ThrowsLogicErrorOffTheMainThread([] { TPollBridge Bridge; }));
}

}  // namespace
