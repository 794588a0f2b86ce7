#include "platform/Kernel.h"

#if defined(_WIN32)
#include <objbase.h>
#include <windows.h>
#else
#include <chrono>
#include <thread>
#endif

#if defined(__linux__)
#include <sys/prctl.h>
#include <time.h>

#include <cerrno>
#endif

namespace platform {

#if defined(_WIN32)

std::uint32_t GetTickCount() { return ::GetTickCount(); }

void Sleep(std::uint32_t Milliseconds) { ::Sleep(Milliseconds); }

HRESULT CoInitialize() { return ::CoInitialize(nullptr); }

void CoUninitialize() { ::CoUninitialize(); }

#else

std::uint32_t GetTickCount() {
  const auto Now = std::chrono::steady_clock::now().time_since_epoch();
  // Truncation to 32 bits is the wrap of the tick counter.
  return static_cast<std::uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Now).count());
}

#if defined(__linux__)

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

}  // namespace

void Sleep(std::uint32_t Milliseconds) {
  if (Milliseconds == 0) {
    std::this_thread::yield();
    return;
  }
  UseTightTimerSlack();
  // One absolute deadline: a signal that interrupts the sleep does not
  // restart the full time, and the pause can never end early.
  timespec Deadline{};
  ::clock_gettime(CLOCK_MONOTONIC, &Deadline);
  Deadline.tv_sec += static_cast<time_t>(Milliseconds / 1000);
  Deadline.tv_nsec += static_cast<long>(Milliseconds % 1000) * 1000000L;
  if (Deadline.tv_nsec >= 1000000000L) {
    Deadline.tv_nsec -= 1000000000L;
    ++Deadline.tv_sec;
  }
  while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &Deadline, nullptr) == EINTR) {
  }
}

#else

void Sleep(std::uint32_t Milliseconds) {
  if (Milliseconds == 0) {
    std::this_thread::yield();
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(Milliseconds));
}

#endif

HRESULT CoInitialize() { return ComInitialised; }

void CoUninitialize() {}

#endif

}  // namespace platform
