// SPDX-License-Identifier: MIT
// TWakeLateness: how late a thread's timer wake-ups have been, so that a
// pause can wake early by that much and poll the clock for the last stretch.
// Private to the platform's sources.
//
// A running estimate that rises quickly (half the way to a later wake-up)
// and falls slowly (a sixteenth of the way to an earlier one), so that it
// sits near the upper end of what the machine delivers. How early a pause
// wakes is the estimate capped at a tenth of the pause and at a fixed bound,
// so a pause spends at most that share of its length running.
//
// Units are the caller's (nanoseconds, counter ticks): the same throughout.
// One object per thread (thread_local): not shared, no synchronisation.
#pragma once

#include <algorithm>
#include <cstdint>

namespace simplethreads::platform::detail {

class TWakeLateness {
 public:
  // How long before the end of a pause of Length to wake: the estimate, at
  // most Length / 10 and at most Cap, never negative.
  std::int64_t Early(std::int64_t Length, std::int64_t Cap) const {
    return std::max<std::int64_t>(0, std::min({FEstimate, Length / 10, Cap}));
  }

  // Takes in one wake-up that came Late after the point it was due.
  void Update(std::int64_t Late) {
    FEstimate += Late > FEstimate ? (Late - FEstimate) / 2 : -(FEstimate - Late) / 16;
  }

 private:
  std::int64_t FEstimate = 0;
};

}  // namespace simplethreads::platform::detail
