// SPDX-License-Identifier: MIT
/// \class simplethreads::TPollBridge
/// Runs the platform's main-thread calls from any event loop that
/// waits on a descriptor (on Windows, on an event object).
///
/// While a bridge exists, its descriptor is readable whenever main-thread calls
/// wait: on Linux an eventfd, elsewhere the read end of a pipe; on Windows a
/// manual-reset event object, signalled likewise. A loop watches it the way
/// it watches its other descriptors (poll, epoll, select, an Asio
/// stream_descriptor; MsgWaitForMultipleObjects or WaitForMultipleObjects on
/// Windows) and calls Dispatch when it is ready.
///
/// Readiness is level-like: Dispatch clears it first and then runs the calls,
/// so a call queued while they run, or between a Dispatch and the loop's next
/// wait, makes it ready again and is never lost. When the platform calls the
/// hook is said once, in simplethreads/platform/MainThread.h ("The wake
/// hook"): the calls that queue behind a pending wake-up write nothing, and
/// a Dispatch that finds the queue empty costs one read.
///
/// \par Threads
/// Construct, Dispatch and destroy on the platform's main thread.
/// Descriptor and Handle may be read on any thread (the value never changes);
/// waiting on it is the loop's business. The wake hook runs on the threads
/// the platform names: it only writes the eventfd (or the pipe, both
/// non-blocking) or sets the event, none of which waits.
///
/// \par Lifetime
/// The hook is installed on the bridge's behalf
/// (platform::InstallMainThreadWakeHook): one installed later (another
/// bridge, a TTestLoop) serves until it ends, and then this one again. The
/// bridge owns the descriptor (or the event) and closes it on destruction:
/// stop watching it first (an Asio descriptor object must be released or
/// destroyed before the bridge). Destruction removes the hook first, putting
/// back the one it displaced (unless that ended meanwhile), so no wake-up
/// reaches a destroyed bridge (nor the file that later gets its number), and
/// a wake-up still pending is dropped with the descriptor. Calls queued after
/// that go to the hook put back, or wait for the next pump (a thread join on
/// the main thread, or a new bridge).
///
/// \par Example
/// A poll() loop of one's own:
/// \snippet PollBridge.cpp loop
#pragma once

#include "simplethreads/platform/Cxx20.h"

#include "simplethreads/pollbridge/Export.h"

namespace simplethreads {

class SIMPLETHREADS_POLLBRIDGE_API TPollBridge final {
 public:
#if defined(_WIN32)
  /// The system's HANDLE, without <windows.h> (which defines it the same way).
  using HANDLE = void*;
#endif

  /// Throws std::logic_error off the main thread, std::system_error if the
  /// descriptor (or the event) cannot be made.
  TPollBridge();
  ~TPollBridge();
  TPollBridge(const TPollBridge&) = delete;
  TPollBridge& operator=(const TPollBridge&) = delete;

#if defined(_WIN32)
  /// The event object: signalled while main-thread calls wait.
  HANDLE Handle() const { return FEvent; }
#else
  /// The descriptor to watch for reading: readable while main-thread calls
  /// wait. Read it only through Dispatch.
  int Descriptor() const { return FRead; }
#endif

  /// Main thread. Clears the readiness, then runs the main-thread calls that
  /// were queued (platform::CheckSynchronize); a call queued meanwhile makes
  /// the descriptor ready again. Harmless when nothing is ready.
  void Dispatch();

 private:
  // Written in the constructor only; read by the hook (on any thread) and by
  // Dispatch and the destructor (main thread).
#if defined(_WIN32)
  HANDLE FEvent = nullptr;
#else
  int FRead = -1;
  int FWrite = -1;  // the same descriptor as FRead for an eventfd
#endif
};

}  // namespace simplethreads
