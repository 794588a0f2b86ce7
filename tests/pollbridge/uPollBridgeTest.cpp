// SPDX-License-Identifier: MIT
// The descriptor bridge: main-thread calls queued by other threads run from a
// loop that waits on the bridge's descriptor (on Windows its event) and calls
// Dispatch, with nothing else pumping them. What every bridge does alike is
// the conformance suites' (LoopConformance.h, BridgeConformance.h),
// instantiated at the end; here is what is the descriptor's own.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>

#include "BridgeConformance.h"
#include "simplethreads/platform/MainThread.h"
#include "simplethreads/pollbridge/uPollBridge.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <poll.h>
#include <unistd.h>
#endif
#if defined(__linux__)
#include <sys/eventfd.h>
#endif

using namespace simplethreads;
using testsupport::TCallers;

namespace {

// Whether the bridge is ready within Bound: the loop's wait.
bool ReadyWithin(const TPollBridge& Bridge, std::chrono::milliseconds Bound) {
#if defined(_WIN32)
  return ::WaitForSingleObject(Bridge.Handle(), static_cast<DWORD>(Bound.count())) == WAIT_OBJECT_0;
#else
  pollfd Watched{Bridge.Descriptor(), POLLIN, 0};
  return ::poll(&Watched, 1, static_cast<int>(Bound.count())) == 1 &&
         (Watched.revents & POLLIN) != 0;
#endif
}

// The loop of a program that polls the descriptor and dispatches when it is
// readable.
class TPollDriver : public testsupport::TTurningDriver<TPollDriver, TPollBridge> {
 public:
  bool Ready() const { return ReadyWithin(*FBridge, std::chrono::milliseconds(0)); }
  void Dispatch() { FBridge->Dispatch(); }
  bool Turn(std::chrono::milliseconds Bound) {
    if (!ReadyWithin(*FBridge, Bound)) return false;
    FBridge->Dispatch();
    return true;
  }
  // The descriptor is closed with the bridge: a wake-up left would be a write
  // into the file that takes its number, which the test beside a test loop
  // below looks for.
  bool WakeUpLeft() const { return false; }
  static bool SeenInItsWait(std::int64_t Thread) { return testsupport::WaitUntilPolling(Thread); }
};

// Dispatch with nothing ready (before any call, and again after one) returns
// at once: its clearing of the readiness must not wait for a wake-up.
TEST(PollBridge, DispatchWithNothingReadyReturns) {
  TPollDriver Loop;
  Loop.Make();
  testsupport::TWatchdog Guard("Dispatch with nothing ready never returned: it waited to clear it");
  Loop.Dispatch();
  TCallers Callers(1, 1);
  EXPECT_TRUE(Loop.RunUntil([&] { return Callers.AllRan(); }, testsupport::WaitBound))
      << "the descriptor was never ready for the call";
  Loop.Dispatch();
}

#if defined(__linux__)
// However many calls wait, the eventfd counts one wake-up: the calls that
// queue behind a pending one write nothing.
TEST(PollBridge, ManyWaitingCallsCountOneWakeUp) {
  TPollBridge Bridge;
  TCallers Callers(4, 1);
  ASSERT_TRUE(testsupport::Eventually([] { return platform::QueuedMainThreadCalls() == 4; }))
      << "the callers' calls never all queued";
  unsigned long long WakeUps = 0;
  ASSERT_EQ(::read(Bridge.Descriptor(), &WakeUps, sizeof WakeUps),
            static_cast<ssize_t>(sizeof WakeUps));
  EXPECT_EQ(WakeUps, 1u);
  Bridge.Dispatch();
  EXPECT_EQ(Callers.Ran(), 4u);
}

// Beside a test loop, in either order of their ends, the bridge leaves no
// hook of its own behind: a call made after both have ended writes nothing
// into the file that now has the bridge's descriptor number.
TEST(PollBridge, EndingInEitherOrderBesideATestLoopWritesIntoNoReusedDescriptor) {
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
}
#endif

}  // namespace

namespace testsupport {
INSTANTIATE_TYPED_TEST_SUITE_P(Poll, LoopContract, TPollDriver);
INSTANTIATE_TYPED_TEST_SUITE_P(Poll, BridgeContract, TPollDriver);
}  // namespace testsupport
