// SPDX-License-Identifier: MIT
// A bridge beside a test loop, each installing a wake hook, in both orders of
// their ends: the bridge made and ended inside the loop's life, and the
// bridge made first and ended first. Whichever lives on must keep its hook,
// and once both have ended no hook may be left (a dead bridge's would be
// called for the next call that queues). For the tests of each bridge; they
// need the testing library (TTestLoop). Main thread only.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <optional>
#include <thread>

#include "Waits.h"

#include "simplethreads/platform/MainThread.h"
#include "simplethreads/testing/uTestLoop.h"

namespace testsupport {

// For each order: makes a TBridge (with no arguments) and a loop, calls
// BeforeItsEnd with the bridge, ends the bridge and then the loop, checking
// the hook after each end, and calls AfterBoth; then a thread makes a call,
// and WhileACallWaits runs once it is queued (a hook left behind has been
// called for it by then), before a pump runs it. Each callback may be empty.
template <class TBridge>
void EndInEitherOrderBesideATestLoop(const std::function<void(TBridge&)>& BeforeItsEnd = {},
                                     const std::function<void()>& AfterBoth = {},
                                     const std::function<void()>& WhileACallWaits = {}) {
  namespace platform = simplethreads::platform;
  struct TCase {
    const char* Name;
    bool BridgeFirst;
  };
  for (const TCase& Case :
       {TCase{"made and ended inside the loop", false}, TCase{"made first, ended first", true}}) {
    SCOPED_TRACE(Case.Name);
    ASSERT_FALSE(platform::MainThreadWakeHook()) << "a hook was left by a test before";
    std::optional<simplethreads::TTestLoop> Loop;
    std::optional<TBridge> Bridge;
    if (Case.BridgeFirst) {
      Bridge.emplace();
      Loop.emplace();
    } else {
      Loop.emplace();
      Bridge.emplace();
    }
    if (BeforeItsEnd) BeforeItsEnd(*Bridge);
    Bridge.reset();
    EXPECT_TRUE(platform::MainThreadWakeHook())
        << "the bridge's end took the living loop's hook away";
    Loop.reset();
    EXPECT_FALSE(platform::MainThreadWakeHook())
        << "a hook outlived both: the loop put back the dead bridge's";
    if (AfterBoth) AfterBoth();

    std::atomic<bool> Done{false}, Failed{false};
    std::thread Caller([&] {
      try {
        platform::Synchronize([] {});
      } catch (...) {
        Failed = true;
      }
      Done = true;
      platform::NotifyMainThread();
    });
    EXPECT_TRUE(Eventually([] { return platform::QueuedMainThreadCalls() == 1; }) || Done.load())
        << "the call never queued";
    if (WhileACallWaits) WhileACallWaits();
    {
      TWatchdog Guard("a call made after both had ended never ran");
      platform::PumpUntil([&] { return Done.load(); });
      Caller.join();
    }
    EXPECT_FALSE(Failed) << "the call failed: a dead bridge's hook was called for it";
  }
}

}  // namespace testsupport
