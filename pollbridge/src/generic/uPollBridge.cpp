// SPDX-License-Identifier: MIT
// Other POSIX systems: the wake object is a pipe, readable while it holds a
// byte.
#include "simplethreads/pollbridge/uPollBridge.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "Steps.h"
#include "simplethreads/platform/MainThread.h"

namespace simplethreads {

TPollBridge::TPollBridge() {
  pollbridge::RequireMainThread();
  int Ends[2];
  if (::pipe(Ends) != 0)
    throw std::system_error(errno, std::generic_category(), "TPollBridge: pipe");
  for (int End : Ends) {
    ::fcntl(End, F_SETFD, FD_CLOEXEC);
    ::fcntl(End, F_SETFL, ::fcntl(End, F_GETFL) | O_NONBLOCK);
  }
  FRead = Ends[0];
  FWrite = Ends[1];
  const int Read = FRead, Write = FWrite;
  pollbridge::InstallHookOrUndo(
      this,
      [Write] {
        // One byte per wake-up. A full pipe is readable already, so a write
        // that fails for it loses nothing.
        const char One = 1;
        [[maybe_unused]] const auto Written = ::write(Write, &One, 1);
      },
      [Read, Write] {
        ::close(Read);
        ::close(Write);
      });
}

TPollBridge::~TPollBridge() {
  platform::RemoveMainThreadWakeHook(this);  // no wake-up is sent from here on
  ::close(FRead);
  ::close(FWrite);
}

void TPollBridge::Dispatch() {
  // Empties the pipe; the read end does not block, so this ends once it is.
  char Bytes[64];
  while (::read(FRead, Bytes, sizeof Bytes) > 0) {
  }
  pollbridge::RunCallsAfterClearing();
}

}  // namespace simplethreads
