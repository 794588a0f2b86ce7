// SPDX-License-Identifier: MIT
// The Win32 bridge: main-thread calls queued by other threads run from the
// thread's message loop, with nothing else pumping them.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <functional>
#include <thread>

#include "BesideATestLoop.h"
#include "Callers.h"
#include "Waits.h"
#include "simplethreads/platform/Event.h"
#include "simplethreads/platform/MainThread.h"
#include "simplethreads/winbridge/uWinBridge.h"

using namespace simplethreads;
using testsupport::TCallers;

namespace {

// The message loop of a program that waits with MsgWaitForMultipleObjects:
// sleeps until a message arrives, dispatches what is there, until Done or the
// bound (false then).
bool RunLoopUntil(const std::function<bool()>& Done,
                  std::chrono::milliseconds Bound = testsupport::WaitBound) {
  const auto Deadline = std::chrono::steady_clock::now() + Bound;
  while (!Done()) {
    const auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(
        Deadline - std::chrono::steady_clock::now());
    if (Left.count() <= 0) return false;
    ::MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(Left.count()), QS_ALLINPUT);
    MSG Message;
    while (::PeekMessageW(&Message, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&Message);
  }
  return true;
}

// Takes the bridge's wake-ups off the message queue without running them.
int TakeWakeMessages(const TWinBridge& Bridge) {
  MSG Message;
  int Count = 0;
  while (::PeekMessageW(&Message, Bridge.Handle(), TWinBridge::WakeMessage, TWinBridge::WakeMessage,
                        PM_REMOVE))
    ++Count;
  return Count;
}

TEST(WinBridge, CallsFromSeveralThreadsRunInOrderFromTheMessageLoop) {
  TWinBridge Bridge;
  TCallers Callers(4, 300);
  EXPECT_TRUE(RunLoopUntil([&] { return Callers.AllRan(); }))
      << "the message loop never ran all the calls (" << Callers.Ran() << " ran)";
  EXPECT_EQ(Callers.Fault(), "");
}

// The loop sleeps in its wait with nothing queued; the call must wake it.
TEST(WinBridge, ALoopAsleepInItsWaitWakesForACall) {
  TWinBridge Bridge;
  platform::TEvent Go;
  TCallers Callers(1, 1, &Go);
  // The caller starts its call once the loop is about to sleep: the call
  // lands before or during the wait, and either way must end it.
  Go.SetEvent();
  EXPECT_NE(::MsgWaitForMultipleObjects(0, nullptr, FALSE, 5000, QS_ALLINPUT), WAIT_TIMEOUT)
      << "the loop's wait was never woken by the call";
  EXPECT_TRUE(RunLoopUntil([&] { return Callers.AllRan(); }));
}

// However many calls wait, the queue holds one wake-up: the message of the
// first call, which the others queue behind.
TEST(WinBridge, ManyWaitingCallsCostOneWakeMessage) {
  TWinBridge Bridge;
  TCallers Callers(4, 1);
  ASSERT_TRUE(testsupport::Eventually([] { return platform::QueuedMainThreadCalls() == 4; }))
      << "the callers' calls never all queued";
  EXPECT_EQ(TakeWakeMessages(Bridge), 1);
  // That one wake-up runs every call that queued behind it.
  ::SendMessageW(Bridge.Handle(), TWinBridge::WakeMessage, 0, 0);
  EXPECT_EQ(Callers.Ran(), 4u);
  EXPECT_EQ(Callers.Fault(), "");
}

TEST(WinBridge, DestroyedWithAWakeUpPendingDropsItAndTheNextBridgeRunsTheCall) {
  auto Bridge = std::make_unique<TWinBridge>();
  const HWND Window = Bridge->Handle();
  TCallers Callers(1, 1);
  ASSERT_TRUE(testsupport::Eventually([] { return platform::QueuedMainThreadCalls() == 1; }))
      << "the caller's call never queued";
  Bridge.reset();
  EXPECT_FALSE(::IsWindow(Window));
  MSG Message;
  EXPECT_FALSE(::PeekMessageW(&Message, nullptr, TWinBridge::WakeMessage, TWinBridge::WakeMessage,
                              PM_NOREMOVE))
      << "a wake-up outlived its bridge";
  EXPECT_EQ(platform::QueuedMainThreadCalls(), 1u) << "the call must wait for the next pump";
  TWinBridge Next;  // finds the call waiting and wakes its own loop for it
  EXPECT_TRUE(RunLoopUntil([&] { return Callers.AllRan(); }))
      << "the next bridge never ran the call left waiting";
}

// Beside a test loop, in either order of their ends, the bridge leaves no
// hook of its own behind: a call made after both have ended posts nothing to
// the destroyed window (which would fail the call).
TEST(WinBridge, EndingInEitherOrderBesideATestLoopLeavesNoDeadHook) {
  testsupport::EndInEitherOrderBesideATestLoop<TWinBridge>();
}

TEST(WinBridge, MustBeMadeOnTheMainThread) {
  EXPECT_TRUE(testsupport::ThrowsLogicErrorOffTheMainThread([] { TWinBridge Bridge; }));
}

}  // namespace
