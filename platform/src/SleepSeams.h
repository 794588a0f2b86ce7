// SPDX-License-Identifier: MIT
// The test seams of the platform's pause (Sleep, Kernel.h): for the platform's
// own tests, not installed. They stay exported from the platform library, as
// the shared library's stored interface has always had them and takes
// additions only (so does the type of the first, TSleepTimer, which stays in
// Kernel.h): a test links them from the shared library as from the static
// one.
#pragma once

#include <cstdint>

#include "simplethreads/platform/Export.h"
#include "simplethreads/platform/Kernel.h"

namespace simplethreads::platform::detail {

/// Test seam: how Sleep pauses on the calling thread (TSleepTimer, in
/// Kernel.h).
SIMPLETHREADS_PLATFORM_API TSleepTimer SleepTimerOfThisThread();
/// Test seam: makes Sleep on the calling thread use the system's Sleep even
/// where a high-resolution timer exists (true), or the best the system offers
/// again (false). Affects the calling thread only.
SIMPLETHREADS_PLATFORM_API void UseSystemSleepOnThisThread(bool Use);
/// Test seam (Windows; nothing elsewhere): with Microseconds above 0, each
/// pause of the calling thread on the high-resolution timer sets the timer
/// that long ahead of its deadline, whatever the thread's own estimate of its
/// wake-ups and the caps on it say, so the timer fires before the pause may
/// end; 0 returns to the estimate. Affects the calling thread only.
SIMPLETHREADS_PLATFORM_API void WakeAheadOnThisThread(std::uint32_t Microseconds);
/// Test seam (Windows; 0 elsewhere): the performance counter's reading when
/// the calling thread's last pause on the high-resolution timer came back from
/// its timer wait, before the poll up to the deadline; 0 before the first.
SIMPLETHREADS_PLATFORM_API std::int64_t LastTimerWakeOnThisThread();

}  // namespace simplethreads::platform::detail
