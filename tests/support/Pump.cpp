// SPDX-License-Identifier: MIT
#include "Pump.h"

#include "simplethreads/platform/MainThread.h"

using namespace simplethreads;

namespace testsupport {

// Pumps main-thread calls in short turns until a condition holds, and measures elapsed time on the
// steady clock. The condition is tested before the deadline, so one that already holds succeeds
// even with a zero timeout.
bool PumpUntilTrue(const std::function<bool()>& Done, std::chrono::milliseconds Timeout) {
  const auto Deadline = std::chrono::steady_clock::now() + Timeout;
  while (!Done()) {
    if (std::chrono::steady_clock::now() >= Deadline) return false;
    platform::CheckSynchronize(5);
  }
  return true;
}

double MsSince(std::chrono::steady_clock::time_point Start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - Start)
      .count();
}

}  // namespace testsupport
