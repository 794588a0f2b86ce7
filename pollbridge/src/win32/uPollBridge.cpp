// SPDX-License-Identifier: MIT
// Windows: the wake object is a manual-reset event object, signalled while
// main-thread calls wait.
#include "simplethreads/pollbridge/uPollBridge.h"

#include <windows.h>

#include <system_error>

#include "Steps.h"
#include "simplethreads/platform/MainThread.h"

namespace simplethreads {

TPollBridge::TPollBridge() {
  pollbridge::RequireMainThread();
  // Manual reset: it stays signalled until Dispatch resets it, however many
  // waits see it.
  FEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!FEvent) {
    throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(),
                            "TPollBridge: CreateEventW");
  }
  const HANDLE Event = FEvent;
  pollbridge::InstallHookOrUndo(
      this, [Event] { ::SetEvent(Event); }, [Event] { ::CloseHandle(Event); });
}

TPollBridge::~TPollBridge() {
  platform::RemoveMainThreadWakeHook(this);  // no wake-up is sent from here on
  ::CloseHandle(FEvent);
}

void TPollBridge::Dispatch() {
  ::ResetEvent(FEvent);
  pollbridge::RunCallsAfterClearing();
}

}  // namespace simplethreads
