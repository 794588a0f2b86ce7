// Test helpers around the main-thread pump.
#pragma once

#include <chrono>
#include <functional>

namespace testsupport {

// Main thread: runs main-thread calls until Done() holds or Timeout passes.
// Returns Done(). The bound only keeps a failing test from hanging; tests do
// not rely on it for ordering.
bool PumpUntilTrue(const std::function<bool()>& Done,
                   std::chrono::milliseconds Timeout = std::chrono::seconds(30));

// Milliseconds since Start.
double MsSince(std::chrono::steady_clock::time_point Start);

}  // namespace testsupport
