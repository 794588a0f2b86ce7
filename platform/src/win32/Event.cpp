// SPDX-License-Identifier: MIT
// TEvent on Windows: the kernel's manual-reset event object.
#include "simplethreads/platform/Event.h"

#include <windows.h>

namespace simplethreads::platform {

TEvent::TEvent(TEventState Initial)
    : FHandle(::CreateEventW(nullptr, TRUE, Initial == TEventState::Signaled ? TRUE : FALSE,
                             nullptr)) {}

TEvent::~TEvent() {
  if (FHandle) ::CloseHandle(FHandle);
}

// Modelled by model/slot.pml, process Worker (also Dispatcher, dispatcher.pml): change both.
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

// Modelled by model/slot.pml, wake() in Poster and Stopper (also dispatcher.pml): change both.
void TEvent::SetEvent() {
  if (FHandle) ::SetEvent(FHandle);
}

// Modelled by model/slot.pml, process Worker (also Dispatcher, dispatcher.pml): change both.
void TEvent::ResetEvent() {
  if (FHandle) ::ResetEvent(FHandle);
}

}  // namespace simplethreads::platform
