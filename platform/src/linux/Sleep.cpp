// SPDX-License-Identifier: MIT
// Sleep on Linux: an absolute sleep on the monotonic clock with the tightest
// timer slack, woken early by the thread's expected lateness and topped up by
// polling the clock.
#include "simplethreads/platform/Kernel.h"

#include <sys/prctl.h>
#include <time.h>

#include <cerrno>
#include <cstdint>
#include <thread>

#include "Spin.h"
#include "WakeLateness.h"

namespace simplethreads::platform {

namespace {

// Linux lets the kernel fire a sleeping thread's timer up to the thread's
// "timer slack" late (50 us by default) so that it can batch wake-ups. The
// threads that pause here are pacing work in milliseconds, where that lateness
// adds up (100 pauses of 5 ms gain 5 ms of slack alone), so each such thread
// asks for the smallest slack, once, on its first pause. Other threads keep
// the default.
void UseTightTimerSlack() {
  thread_local bool Done = false;
  if (Done) return;
  Done = true;
  ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
}

std::int64_t Nanoseconds(const timespec& Time) {
  return std::int64_t{Time.tv_sec} * 1000000000 + Time.tv_nsec;
}

timespec FromNanoseconds(std::int64_t Ns) {
  timespec Time{};
  Time.tv_sec = static_cast<time_t>(Ns / 1000000000);
  Time.tv_nsec = static_cast<long>(Ns % 1000000000);
  return Time;
}

std::int64_t MonotonicNow() {
  timespec Now{};
  ::clock_gettime(CLOCK_MONOTONIC, &Now);
  return Nanoseconds(Now);
}

// How late this thread's timer wake-ups have been, in nanoseconds.
thread_local detail::TWakeLateness WakeLateness;

}  // namespace

// The kernel wakes a sleeper some time after its timer fires (tens of
// microseconds on bare metal, a few hundred on a virtual machine whose idle
// processors halt). So the thread sleeps to a point that lies the expected
// lateness before the deadline, and then polls the clock for the last stretch.
// The poll is bounded by the estimate, which is itself capped at a tenth of
// the pause and at 500 us, so a pause of 5 ms spends at most 0.5 ms running;
// a thread that does not pause spends nothing. The deadline is absolute: a
// signal that interrupts the sleep neither restarts it nor ends it early, and
// the pause is never shorter than asked.
void Sleep(std::uint32_t Milliseconds) {
  if (Milliseconds == 0) {
    std::this_thread::yield();
    return;
  }
  UseTightTimerSlack();
  const std::int64_t Length = std::int64_t{Milliseconds} * 1000000;
  const std::int64_t Deadline = MonotonicNow() + Length;
  const std::int64_t WakeAtNs = Deadline - WakeLateness.Early(Length, 500000);  // at most 500 us
  const timespec WakeAt = FromNanoseconds(WakeAtNs);
  while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &WakeAt, nullptr) == EINTR) {
  }
  std::int64_t Now = MonotonicNow();
  WakeLateness.Update(Now - WakeAtNs);
  while (Now < Deadline) {
    detail::CpuRelax();
    Now = MonotonicNow();
  }
}

}  // namespace simplethreads::platform
