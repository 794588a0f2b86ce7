// SPDX-License-Identifier: MIT
#include "Steps.h"

#include <stdexcept>
#include <utility>

#include "simplethreads/platform/MainThread.h"

namespace simplethreads::pollbridge {

// The bridge constructors call this before they make a wake object, so a throw here leaves nothing
// to close.
void RequireMainThread() {
  if (!platform::IsMainThread()) {
    throw std::logic_error("TPollBridge must be created on the platform's main thread");
  }
}

void InstallHookOrUndo(const void* Owner, std::function<void()> Hook,
                       const std::function<void()>& Undo) {
  try {
    platform::InstallMainThreadWakeHook(Owner, std::move(Hook));
  } catch (...) {
    // Undo must not throw: its exception would leave this handler and replace the installation
    // error rethrown below.
    Undo();
    throw;
  }
}

void RunCallsAfterClearing() { platform::CheckSynchronize(0); }

}  // namespace simplethreads::pollbridge
