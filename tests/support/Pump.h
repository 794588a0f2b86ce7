// SPDX-License-Identifier: MIT
// Test helpers around the main-thread pump, for the tests beneath the test
// loop (simplethreads/testing/uTestLoop.h): the platform's own, and those that
// drive the platform's wake hook themselves, which a loop's hook would replace.
#pragma once

#include <chrono>
#include <functional>

#include "Waits.h"

namespace testsupport {

// Main thread: runs main-thread calls until Done() holds or Timeout passes.
// Returns Done(). The bound only keeps a failing test from hanging; tests do
// not rely on it for ordering.
bool PumpUntilTrue(const std::function<bool()>& Done,
                   std::chrono::milliseconds Timeout = PumpBound);

// Milliseconds since Start.
double MsSince(std::chrono::steady_clock::time_point Start);

}  // namespace testsupport
