// SPDX-License-Identifier: MIT
// The kernel and COM calls on every system but Windows (win32/Kernel.cpp):
// the tick counter from the standard library's steady clock, and no COM.
// Sleep is per system: linux/Sleep.cpp, or generic/Sleep.cpp; with no
// high-resolution timer, its test seams do nothing here.
#include "simplethreads/platform/Kernel.h"

#include "SleepSeams.h"

#include <chrono>

namespace simplethreads::platform {

std::uint32_t GetTickCount() {
  const auto Now = std::chrono::steady_clock::now().time_since_epoch();
  // Truncation to 32 bits is the wrap of the tick counter.
  return static_cast<std::uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Now).count());
}

HRESULT CoInitialize() { return ComInitialised; }

void CoUninitialize() {}

namespace detail {

TSleepTimer SleepTimerOfThisThread() { return TSleepTimer::SystemSleep; }

void UseSystemSleepOnThisThread(bool) {}

void WakeAheadOnThisThread(std::uint32_t) {}

std::int64_t LastTimerWakeOnThisThread() { return 0; }

}  // namespace detail

}  // namespace simplethreads::platform
