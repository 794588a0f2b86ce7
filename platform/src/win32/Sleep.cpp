// SPDX-License-Identifier: MIT
// Sleep on Windows: a pause on a high-resolution waitable timer of the
// thread's own, measured on the performance counter, and its test seams.
#include "simplethreads/platform/Kernel.h"

#include <windows.h>

#include "Counter.h"
#include "SleepSeams.h"
#include "WakeLateness.h"

namespace simplethreads::platform {

using detail::CounterFrequency;
using detail::CounterNow;
using detail::TWakeLateness;

namespace {

#if !defined(CREATE_WAITABLE_TIMER_HIGH_RESOLUTION)
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

// The calling thread's high-resolution waitable timer, made on its first
// pause and closed when the thread ends. Such a timer fires close to its due
// time without raising the machine-wide timer resolution (timeBeginPeriod),
// which would cost every process on the machine. Where the system does not
// offer one (before Windows 10 1803, some emulations), Handle stays null and
// the thread pauses with the system's Sleep, which follows the system tick.
struct TThreadTimer {
  HANDLE Handle = nullptr;
  bool Tried = false;
  bool ForceSystemSleep = false;  // the test seam
  TWakeLateness Lateness;         // of this thread's timer wake-ups, in counter ticks
  std::int64_t ForcedLead = 0;  // test seam: counter ticks ahead of the deadline; 0: the estimate's
  std::int64_t LastWake = 0;    // test seam: the counter when the last timer wait returned
  TThreadTimer() = default;
  TThreadTimer(const TThreadTimer&) = delete;
  TThreadTimer& operator=(const TThreadTimer&) = delete;
  ~TThreadTimer() {
    if (Handle) ::CloseHandle(Handle);
  }
  HANDLE Get() {
    if (ForceSystemSleep) return nullptr;
    if (!Tried) {
      Tried = true;
      Handle = ::CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION,
                                        TIMER_MODIFY_STATE | SYNCHRONIZE);
    }
    return Handle;
  }
};

thread_local TThreadTimer ThreadTimer;  // each thread its own: no sharing

// Waits on Timer for Ticks of the performance counter (rounded up to the
// timer's 100 ns units); false if the timer could not be used.
bool WaitOnTimer(HANDLE Timer, std::int64_t Ticks, std::int64_t Frequency) {
  if (Ticks <= 0) return true;
  LARGE_INTEGER Due;  // relative: negative
  // In two parts, as in GetTickCount, so that the product cannot overflow.
  Due.QuadPart =
      -(Ticks / Frequency * 10000000 + (Ticks % Frequency * 10000000 + Frequency - 1) / Frequency);
  return ::SetWaitableTimer(Timer, &Due, 0, nullptr, nullptr, FALSE) &&
         ::WaitForSingleObject(Timer, INFINITE) == WAIT_OBJECT_0;
}

}  // namespace

// The deadline is taken from the performance counter, and the pause lasts
// until the counter has passed it, whatever the waits in between did, so it
// is never shorter than asked.
//
// With a high-resolution timer, a wake-up still comes some time after the
// timer fires (tens of microseconds on Windows, about half a millisecond
// under an emulation that serves timers from another process). So the thread
// waits to a point the expected lateness before the deadline and then polls
// the counter for the last stretch. The lateness is a running estimate of the
// thread's own (TWakeLateness), and the poll is capped at a tenth of the
// pause and at 500 us: a 5 ms pause spends at most 0.5 ms running. With the system's Sleep, whose
// wake-ups follow the system tick, the thread sleeps again for whatever is left.
void Sleep(std::uint32_t Milliseconds) {
  if (Milliseconds == 0) {
    ::Sleep(0);
    return;
  }
  const std::int64_t Frequency = CounterFrequency();
  // Rounded up: counter ticks at least as long as the pause.
  // Frequency / 1000 apart from its remainder, so that no product overflows.
  const std::int64_t Length = std::int64_t{Milliseconds} * (Frequency / 1000) +
                              (std::int64_t{Milliseconds} * (Frequency % 1000) + 999) / 1000;
  const std::int64_t Deadline = CounterNow() + Length;
  if (const HANDLE Timer = ThreadTimer.Get()) {
    // At most 500 us early: Frequency / 2000 ticks.
    const std::int64_t Lead = ThreadTimer.ForcedLead > 0
                                  ? ThreadTimer.ForcedLead
                                  : ThreadTimer.Lateness.Early(Length, Frequency / 2000);
    const std::int64_t WakeAt = Deadline - Lead;
    if (WaitOnTimer(Timer, WakeAt - CounterNow(), Frequency)) {
      std::int64_t Now = CounterNow();
      ThreadTimer.LastWake = Now;
      ThreadTimer.Lateness.Update(Now - WakeAt);
      while (Now < Deadline) {
        YieldProcessor();
        Now = CounterNow();
      }
      return;
    }
  }
  for (std::int64_t Left = Deadline - CounterNow(); Left > 0; Left = Deadline - CounterNow()) {
    ::Sleep(static_cast<DWORD>((Left * 1000 + Frequency - 1) / Frequency));
  }
}

namespace detail {

TSleepTimer SleepTimerOfThisThread() {
  return ThreadTimer.Get() ? TSleepTimer::HighResolution : TSleepTimer::SystemSleep;
}

void UseSystemSleepOnThisThread(bool Use) { ThreadTimer.ForceSystemSleep = Use; }

void WakeAheadOnThisThread(std::uint32_t Microseconds) {
  const std::int64_t Frequency = CounterFrequency();
  const std::int64_t Us = Microseconds;
  // In two parts, so that the product cannot overflow.
  ThreadTimer.ForcedLead = Us / 1000000 * Frequency + Us % 1000000 * Frequency / 1000000;
}

std::int64_t LastTimerWakeOnThisThread() { return ThreadTimer.LastWake; }

}  // namespace detail

}  // namespace simplethreads::platform
