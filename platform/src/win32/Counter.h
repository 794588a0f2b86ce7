// SPDX-License-Identifier: MIT
// The performance counter, which both the tick counter (Kernel.cpp) and the
// pause (Sleep.cpp) read: its reading and its frequency, in ticks.
#pragma once

#include <windows.h>

#include <cstdint>

namespace simplethreads::platform::detail {

inline std::int64_t CounterNow() {
  LARGE_INTEGER Now;
  ::QueryPerformanceCounter(&Now);
  return Now.QuadPart;
}

inline std::int64_t CounterFrequency() {
  static const std::int64_t Frequency = [] {
    LARGE_INTEGER Value;
    ::QueryPerformanceFrequency(&Value);
    return Value.QuadPart;
  }();
  return Frequency;
}

}  // namespace simplethreads::platform::detail
