// SPDX-License-Identifier: MIT
// TCriticalSection's contended path (Lock.cpp): threads that found the lock
// held and went to sleep on it. (Its uncontended use and its contention
// flat out are in PrimitivesTest.cpp.)
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Asleep.h"
#include "Waits.h"
#include "simplethreads/platform/Lock.h"

namespace {

using simplethreads::platform::TCriticalSection;
using simplethreads::platform::TLockGuard;
using testsupport::TWatchdog;

// The threads are known to be asleep on the lock before it is left, so only
// Leave's wake can let the first in; each one after it is let in only by the
// Leave of the one before, which must wake it too: a thread that took the
// lock after sleeping on it must leave it marked as slept on, as others may
// still be asleep.
TEST(TCriticalSection, ThreadsAsleepOnTheLockAreLetInOneAtATimeByLeave) {
  for (const int Sleepers : {1, 3}) {
    SCOPED_TRACE(std::to_string(Sleepers) + " asleep on it");
    TCriticalSection Lock;
    std::atomic<bool> Inside{false};
    std::atomic<int> Overlaps{0};
    std::atomic<int> Passed{0};
    auto Waiters = std::make_unique<platformtest::TWaiter[]>(static_cast<std::size_t>(Sleepers));
    std::vector<std::thread> Threads;
    Lock.Enter();
    for (int I = 0; I < Sleepers; ++I) {
      Threads.emplace_back([&, I] {
        Waiters[static_cast<std::size_t>(I)].AboutToWait();
        TLockGuard Guard(Lock);
        if (Inside.exchange(true)) ++Overlaps;
        std::this_thread::yield();  // a moment inside, for another to overlap
        ++Passed;
        Inside.store(false);
      });
    }
    for (int I = 0; I < Sleepers; ++I) {
      EXPECT_TRUE(Waiters[static_cast<std::size_t>(I)].Asleep())
          << "a thread that found the lock held never slept on it";
    }
    EXPECT_EQ(Passed.load(), 0) << "a thread got past a lock that was held";
    Lock.Leave();
    {
      TWatchdog Guard("a thread asleep on the lock was never let in after it was left");
      for (auto& T : Threads) T.join();
    }
    EXPECT_EQ(Passed.load(), Sleepers);
    EXPECT_EQ(Overlaps.load(), 0) << "two threads were inside the lock at once";
    // Left free: taken again at once, by this thread.
    Lock.Enter();
    Lock.Leave();
  }
}

}  // namespace
