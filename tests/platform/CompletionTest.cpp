// SPDX-License-Identifier: MIT
// TCompletion on its own (Completion.h): one caller waits, the test's thread
// completes it as the main thread would.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "Asleep.h"
#include "Completion.h"
#include "Waits.h"

namespace {

using simplethreads::platform::detail::TCompletion;
using testsupport::TWatchdog;
using namespace std::chrono_literals;

TEST(TCompletion, AWaitOnACompletedOneReturnsAtOnce) {
  for (const std::chrono::nanoseconds Poll :
       {std::chrono::nanoseconds(0ns), std::chrono::nanoseconds(1ms)}) {
    SCOPED_TRACE("poll " + std::to_string(Poll.count()) + " ns");
    TCompletion Done;
    EXPECT_FALSE(Done.IsDone());
    Done.Complete();
    EXPECT_TRUE(Done.IsDone());
    TWatchdog Guard("a wait on a completion already completed never returned");
    Done.Wait(Poll);
  }
}

// With no poll the caller sleeps at once, and the test waits until it does;
// with an hour's poll it is still polling when the completion comes. Either
// way it returns once completed, and sees what was written before Complete
// (a plain field: the thread sanitizer reports a missing order as a race).
TEST(TCompletion, ReleasesItsCallerWhetherItSleepsOrPolls) {
  for (const std::chrono::nanoseconds Poll :
       {std::chrono::nanoseconds(0ns), std::chrono::nanoseconds(1h)}) {
    SCOPED_TRACE("poll " + std::to_string(Poll.count()) + " ns");
    TCompletion Done;
    platformtest::TWaiter Waiter;
    std::atomic<bool> Returned{false};
    int Answer = 0;
    int Seen = -1;
    std::thread Caller([&] {
      Waiter.AboutToWait();
      Done.Wait(Poll);
      Returned.store(true);
      Seen = Answer;
    });
    if (Poll == 0ns) {
      EXPECT_TRUE(Waiter.Asleep()) << "a caller with no poll never slept";
      EXPECT_FALSE(Returned.load()) << "the wait returned before the completion";
    }
    Answer = 42;
    Done.Complete();
    {
      TWatchdog Guard("a caller never returned from its wait once completed");
      Caller.join();
    }
    EXPECT_EQ(Seen, 42) << "the caller did not see what was written before Complete";
  }
}

// The caller frees its completion the moment its wait returns, as a caller
// does with the one on its stack, while Complete may still be waking it
// (AddressSanitizer reports a Complete that touches it after the change).
TEST(TCompletion, ACallerMayFreeItAsSoonAsItsWaitReturns) {
  constexpr int Rounds = 500;
  std::atomic<TCompletion*> Published{nullptr};
  TWatchdog Guard("a caller never returned from its wait once completed");
  std::thread Caller([&] {
    for (int R = 0; R < Rounds; ++R) {
      auto* Done = new TCompletion;
      Published.store(Done);
      Done->Wait(R % 2 == 0 ? 0ns : 1us);
      delete Done;
    }
  });
  for (int R = 0; R < Rounds; ++R) {
    TCompletion* Done;
    while ((Done = Published.exchange(nullptr)) == nullptr) std::this_thread::yield();
    Done->Complete();
  }
  Caller.join();
}

}  // namespace
