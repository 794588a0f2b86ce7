#include "platform/Event.h"

#include <chrono>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace platform {

#if defined(_WIN32)

TEvent::TEvent(TEventState Initial)
    : FHandle(::CreateEventW(nullptr, TRUE, Initial == TEventState::Signaled ? TRUE : FALSE,
                             nullptr)) {}

TEvent::~TEvent() {
  if (FHandle) ::CloseHandle(FHandle);
}

TWaitResult TEvent::WaitFor(std::uint32_t TimeoutMs) {
  if (!FHandle) return TWaitResult::wrError;
  switch (::WaitForSingleObject(FHandle, TimeoutMs == INFINITE_WAIT ? INFINITE : TimeoutMs)) {
    case WAIT_OBJECT_0:
      return TWaitResult::wrSignaled;
    case WAIT_TIMEOUT:
      return TWaitResult::wrTimeout;
    case WAIT_ABANDONED:
      return TWaitResult::wrAbandoned;
    default:
      return TWaitResult::wrError;
  }
}

void TEvent::SetEvent() {
  if (FHandle) ::SetEvent(FHandle);
}

void TEvent::ResetEvent() {
  if (FHandle) ::ResetEvent(FHandle);
}

#else

TEvent::TEvent(TEventState Initial) : FSignaled(Initial == TEventState::Signaled) {}

TEvent::~TEvent() = default;

TWaitResult TEvent::WaitFor(std::uint32_t TimeoutMs) {
  std::unique_lock<std::mutex> Guard(FMutex);
  if (FSignaled) return TWaitResult::wrSignaled;
  if (TimeoutMs == 0) return TWaitResult::wrTimeout;
  ++FWaiters;
  if (TimeoutMs == INFINITE_WAIT) {
    FCond.wait(Guard, [this] { return FSignaled; });
  } else {
    FCond.wait_for(Guard, std::chrono::milliseconds(TimeoutMs), [this] { return FSignaled; });
  }
  --FWaiters;
  return FSignaled ? TWaitResult::wrSignaled : TWaitResult::wrTimeout;
}

void TEvent::SetEvent() {
  std::lock_guard<std::mutex> Guard(FMutex);
  FSignaled = true;
  // Notified with the lock held, so that a waiter cannot return and let the
  // owner destroy the event before this call is done with it.
  if (FWaiters > 0) FCond.notify_all();
}

void TEvent::ResetEvent() {
  std::lock_guard<std::mutex> Guard(FMutex);
  FSignaled = false;
}

#endif

}  // namespace platform
