// SPDX-License-Identifier: MIT
// The kernel and COM calls on Windows: the real Win32 functions, and a tick
// counter from the performance counter. The pause is in Sleep.cpp.
#include "simplethreads/platform/Kernel.h"

#include <objbase.h>
#include <windows.h>

#include "Counter.h"

namespace simplethreads::platform {

using detail::CounterFrequency;
using detail::CounterNow;

// Whole milliseconds of the performance counter, which starts near system
// start. The system's own GetTickCount advances in steps of the system tick
// (15.6 ms unless some process raised the timer resolution), so a pause
// measured with it (TSimpleThread::AbortableSleep) would last until the next
// step, whatever the timer did; this counter shows every millisecond as it
// passes. Computed in two parts so that the product cannot overflow.
std::uint32_t GetTickCount() {
  const std::int64_t Frequency = CounterFrequency();
  const std::int64_t Now = CounterNow();
  const std::int64_t Ms = Now / Frequency * 1000 + Now % Frequency * 1000 / Frequency;
  return static_cast<std::uint32_t>(Ms);  // the wrap of the tick counter
}

HRESULT CoInitialize() { return ::CoInitialize(nullptr); }

void CoUninitialize() { ::CoUninitialize(); }

}  // namespace simplethreads::platform
