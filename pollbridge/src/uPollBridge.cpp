// SPDX-License-Identifier: MIT
#include "simplethreads/pollbridge/uPollBridge.h"

#include <stdexcept>
#include <system_error>

#include "simplethreads/platform/MainThread.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#if defined(__linux__)
#include <sys/eventfd.h>
#endif
#endif

namespace simplethreads {
namespace {

[[noreturn]] void ThrowSystemError(const char* What) {
#if defined(_WIN32)
  throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(), What);
#else
  throw std::system_error(errno, std::generic_category(), What);
#endif
}

#if !defined(_WIN32)
// Makes a write to Write the wake hook, on behalf of Owner.
void InstallHook(const void* Owner, int Write) {
  platform::InstallMainThreadWakeHook(Owner, [Write] {
  // One byte (or one count) per wake-up. A full pipe (or counter) is
  // readable already, so a write that fails for it loses nothing.
#if defined(__linux__)
    const unsigned long long One = 1;
    [[maybe_unused]] const auto Written = ::write(Write, &One, sizeof One);
#else
    const char One = 1;
    [[maybe_unused]] const auto Written = ::write(Write, &One, 1);
#endif
  });
}
#endif

}  // namespace

TPollBridge::TPollBridge() {
  if (!platform::IsMainThread()) {
    throw std::logic_error("TPollBridge must be created on the platform's main thread");
  }
#if defined(_WIN32)
  // Manual reset: it stays signalled until Dispatch resets it, however many
  // waits see it.
  FEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!FEvent) ThrowSystemError("TPollBridge: CreateEventW");
  const HANDLE Event = FEvent;
  try {
    platform::InstallMainThreadWakeHook(this, [Event] { ::SetEvent(Event); });
  } catch (...) {
    ::CloseHandle(FEvent);  // the destructor will not run
    throw;
  }
#else
#if defined(__linux__)
  // A counter, readable while non-zero; Dispatch's read sets it back to zero.
  FRead = FWrite = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (FRead < 0) ThrowSystemError("TPollBridge: eventfd");
#else
  int Ends[2];
  if (::pipe(Ends) != 0) ThrowSystemError("TPollBridge: pipe");
  for (int End : Ends) {
    ::fcntl(End, F_SETFD, FD_CLOEXEC);
    ::fcntl(End, F_SETFL, ::fcntl(End, F_GETFL) | O_NONBLOCK);
  }
  FRead = Ends[0];
  FWrite = Ends[1];
#endif
  try {
    InstallHook(this, FWrite);
  } catch (...) {
    // The destructor will not run: undo what it would undo.
    ::close(FRead);
    if (FWrite != FRead) ::close(FWrite);
    throw;
  }
#endif
}

TPollBridge::~TPollBridge() {
  platform::RemoveMainThreadWakeHook(this);  // no wake-up is sent from here on
#if defined(_WIN32)
  ::CloseHandle(FEvent);
#else
  ::close(FRead);
  if (FWrite != FRead) ::close(FWrite);
#endif
}

void TPollBridge::Dispatch() {
  // First the readiness, then the calls: a wake-up sent while they run (the
  // platform's hook, called for a call queued meanwhile or for the calls a
  // pass leaves) must survive until the loop's next wait. Cleared after the
  // calls, it would be lost, and with it every call behind it, since the
  // platform does not call the hook again while a wake-up is pending.
#if defined(_WIN32)
  ::ResetEvent(FEvent);
#elif defined(__linux__)
  unsigned long long Count;
  [[maybe_unused]] const auto Read = ::read(FRead, &Count, sizeof Count);
#else
  char Bytes[64];
  while (::read(FRead, Bytes, sizeof Bytes) > 0) {
  }
#endif
  platform::CheckSynchronize(0);
}

}  // namespace simplethreads
