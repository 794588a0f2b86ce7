// SPDX-License-Identifier: MIT
/// \file
/// Kernel and COM calls: the real Win32 functions on Windows, standard C++
/// stand-ins elsewhere. Any thread may call them.
#pragma once

#include "simplethreads/platform/Cxx20.h"

#include "simplethreads/platform/Export.h"

#include <cstdint>

namespace simplethreads::platform {

/// Milliseconds since an arbitrary fixed point (about system start on
/// Windows), 32 bits, wrapping every 49.7 days. Subtract two readings in
/// unsigned 32-bit arithmetic to get the time between them across a wrap. It
/// advances every millisecond (on Windows too, where it follows the
/// performance counter rather than the system tick), so two readings around a
/// pause of N ms differ by at least N.
SIMPLETHREADS_PLATFORM_API std::uint32_t GetTickCount();

/// Suspends the calling thread for at least Milliseconds. 0 yields.
/// On Windows the pause waits on a high-resolution waitable timer of the
/// calling thread's own where the system offers one (the machine-wide timer
/// resolution is left alone), and on the system's Sleep elsewhere; either way
/// it is measured and topped up, so it never ends early.
SIMPLETHREADS_PLATFORM_API void Sleep(std::uint32_t Milliseconds);

namespace detail {

/// How Sleep pauses on the calling thread (Windows; elsewhere always
/// SystemSleep, meaning the standard library's own pause). The platform's
/// tests read it; it stays here because the shared library's interface has
/// it.
enum class TSleepTimer { HighResolution, SystemSleep };

}  // namespace detail

/// The result of a COM call: negative for a failure.
using HRESULT = std::int32_t;
/// The two success results of CoInitialize (S_OK and S_FALSE on Windows: this
/// header avoids their names, which windows.h defines as macros).
inline constexpr HRESULT ComInitialised = 0;
/// COM was already initialised on the calling thread (S_FALSE); still a success.
inline constexpr HRESULT ComAlreadyInitialised = 1;
/// Whether Result is a success (ComInitialised, ComAlreadyInitialised or another non-negative
/// result).
inline constexpr bool Succeeded(HRESULT Result) { return Result >= 0; }

/// Initialises COM on the calling thread (single-threaded apartment). Off
/// Windows there is no COM library: it does nothing and returns ComInitialised.
SIMPLETHREADS_PLATFORM_API HRESULT CoInitialize();
/// Undoes one successful CoInitialize on the calling thread.
SIMPLETHREADS_PLATFORM_API void CoUninitialize();

}  // namespace simplethreads::platform
