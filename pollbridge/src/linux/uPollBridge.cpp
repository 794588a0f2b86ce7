// SPDX-License-Identifier: MIT
// Linux: the wake object is an eventfd, a counter readable while non-zero.
#include "simplethreads/pollbridge/uPollBridge.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "Steps.h"
#include "simplethreads/platform/MainThread.h"

namespace simplethreads {

TPollBridge::TPollBridge() {
  pollbridge::RequireMainThread();
  FRead = FWrite = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (FRead < 0) throw std::system_error(errno, std::generic_category(), "TPollBridge: eventfd");
  const int Counter = FRead;
  pollbridge::InstallHookOrUndo(
      this,
      [Counter] {
        // One count per wake-up. A counter too full to add to is readable
        // already, so a write that fails for it loses nothing.
        const unsigned long long One = 1;
        [[maybe_unused]] const auto Written = ::write(Counter, &One, sizeof One);
      },
      [Counter] { ::close(Counter); });
}

TPollBridge::~TPollBridge() {
  platform::RemoveMainThreadWakeHook(this);  // no wake-up is sent from here on
  ::close(FRead);                            // FWrite is the same descriptor
}

void TPollBridge::Dispatch() {
  // The read sets the counter back to zero; with nothing counted it fails at
  // once (the descriptor does not block).
  unsigned long long Count;
  [[maybe_unused]] const auto Read = ::read(FRead, &Count, sizeof Count);
  pollbridge::RunCallsAfterClearing();
}

}  // namespace simplethreads
