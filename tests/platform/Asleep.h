// SPDX-License-Identifier: MIT
// Whether a waiter has gone to sleep, for the tests of the platform's waiting
// units. A test of a wake must know that the thread it wakes is blocked: a
// waiter that is still on its way in sees the change before it blocks, and a
// wake that is lost would then go unseen.
//
// Threads: the waiter calls AboutToWait once, then waits; any other thread
// calls Asleep. Not copyable.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

#include "Waits.h"

namespace platformtest {

class TWaiter {
 public:
  // The waiter, just before its wait, calling nothing on the way that may
  // sleep: from then on, a sleep of this thread is the wait.
  void AboutToWait() {
    FThread.store(testsupport::ThisSystemThread());
    FAnnounced.store(true);
  }

  // Waits until the waiter has called AboutToWait and is asleep in the
  // kernel, and returns whether that happened within Bound. On Linux it reads
  // the thread's state (/proc/self/task/<id>/stat) until it is 'S', blocked;
  // where that cannot be read it gives the waiter time to fall asleep
  // (testsupport::WaitUntilAsleep) and returns true.
  bool Asleep(std::chrono::milliseconds Bound = testsupport::WaitBound) const;

 private:
  // The waiter's system thread, then the announcement. Seq_cst: a test's
  // handful of loads, and the thread is read after the announcement.
  std::atomic<std::int64_t> FThread{0};
  std::atomic<bool> FAnnounced{false};
};

}  // namespace platformtest
