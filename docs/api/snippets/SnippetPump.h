// SPDX-License-Identifier: MIT
// What the reference's examples share outside their quoted parts: a bounded
// pump of the main thread's calls and the verdict each example prints.
#pragma once

#include <simplethreads/platform/MainThread.h>

#include <chrono>
#include <cstdio>
#include <functional>

namespace snippets {

// Main thread. Runs main-thread calls until Done() holds or Bound has
// passed; says whether Done() held.
inline bool PumpUntilOrTimeout(const std::function<bool()>& Done, std::chrono::milliseconds Bound) {
  const auto Deadline = std::chrono::steady_clock::now() + Bound;
  while (!Done()) {
    if (std::chrono::steady_clock::now() >= Deadline) return false;
    simplethreads::platform::CheckSynchronize(/*TimeoutMs=*/20);
  }
  return true;
}

// The example's exit status: 0 when it saw what it shows, else 1 with what
// never happened.
inline int Verdict(bool Held, const char* What) {
  if (Held) return 0;
  std::fprintf(stderr, "never happened: %s\n", What);
  return 1;
}

}  // namespace snippets
