// SPDX-License-Identifier: MIT
// The Win32 bridge: main-thread calls queued by other threads run from the
// thread's message loop, with nothing else pumping them. What every bridge
// does alike is the conformance suites' (LoopConformance.h,
// BridgeConformance.h), instantiated at the end; here is what is Win32's own.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cstdint>
#include <functional>

#include "BridgeConformance.h"
#include "simplethreads/platform/MainThread.h"
#include "simplethreads/winbridge/uWinBridge.h"

using namespace simplethreads;
using testsupport::TCallers;

namespace {

// Dispatches every message the thread has, as a message loop's turn does.
void DispatchAll() {
  MSG Message;
  while (::PeekMessageW(&Message, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&Message);
}

// The message loop of a program that waits with MsgWaitForMultipleObjects
// and dispatches what has come. The bridge is ready while its wake-up
// message is on the thread's queue.
class TWinDriver : public testsupport::TTurningDriver<TWinDriver, TWinBridge> {
 public:
  bool Ready() const {
    MSG Message;
    return ::PeekMessageW(&Message, FBridge->Handle(), TWinBridge::WakeMessage,
                          TWinBridge::WakeMessage, PM_NOREMOVE);
  }
  void Dispatch() { DispatchAll(); }
  bool Turn(std::chrono::milliseconds Bound) {
    const auto Deadline = std::chrono::steady_clock::now() + Bound;
    // A message looked at by Ready is no longer new to the wait, so Ready is
    // asked before each wait; one that comes after it ends the wait.
    while (!Ready()) {
      const auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(
          Deadline - std::chrono::steady_clock::now());
      if (Left.count() <= 0) return false;
      ::MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(Left.count()), QS_ALLINPUT);
    }
    DispatchAll();
    return true;
  }
  // Whether a wake-up message is still on the queue, for any window.
  bool WakeUpLeft() const {
    MSG Message;
    return ::PeekMessageW(&Message, nullptr, TWinBridge::WakeMessage, TWinBridge::WakeMessage,
                          PM_REMOVE);
  }
  static bool SeenInItsWait(std::int64_t Thread) { return testsupport::WaitUntilPolling(Thread); }
  const TWinBridge& Bridge() const { return *FBridge; }
};

// However many calls wait, the queue holds one wake-up: the message of the
// first call, which the others queue behind.
TEST(WinBridge, ManyWaitingCallsCostOneWakeMessage) {
  TWinDriver Loop;
  Loop.Make();
  TCallers Callers(4, 1);
  ASSERT_TRUE(testsupport::Eventually([] { return platform::QueuedMainThreadCalls() == 4; }))
      << "the callers' calls never all queued";
  MSG Message;
  int WakeUps = 0;
  while (::PeekMessageW(&Message, Loop.Bridge().Handle(), TWinBridge::WakeMessage,
                        TWinBridge::WakeMessage, PM_REMOVE))
    ++WakeUps;
  EXPECT_EQ(WakeUps, 1);
  // That one wake-up runs every call that queued behind it.
  ::SendMessageW(Loop.Bridge().Handle(), TWinBridge::WakeMessage, 0, 0);
  EXPECT_EQ(Callers.Ran(), 4u);
}

}  // namespace

namespace testsupport {
INSTANTIATE_TYPED_TEST_SUITE_P(Win, LoopContract, TWinDriver);
INSTANTIATE_TYPED_TEST_SUITE_P(Win, BridgeContract, TWinDriver);
}  // namespace testsupport
