// SPDX-License-Identifier: MIT
/// \class simplethreads::TWinBridge
/// Runs the platform's main-thread calls from the Win32 message
/// loop.
///
/// While a bridge exists, a thread that queues a call with platform::Synchronize
/// wakes the main thread by posting one message to the bridge's message-only
/// window; the window's procedure, on the main thread, runs the queued calls
/// (platform::CheckSynchronize). When the platform calls the hook is said
/// once, in simplethreads/platform/MainThread.h ("The wake hook"): a call
/// that queues behind a pending wake-up costs no post, and each message is
/// one pass, which costs nothing when the queue is empty.
///
/// \par Threads
/// Construct and destroy on the platform's main thread, which must run
/// a message loop (GetMessage/DispatchMessage, MsgWaitForMultipleObjects with a
/// PeekMessage/DispatchMessage pump, or a modal loop of the system's) for the
/// calls to run. The wake hook runs on the threads the platform names: it
/// only posts (PostMessageW never waits), and throws if the post fails. The
/// error handler runs on the main thread, inside the window procedure.
///
/// \par Lifetime
/// The hook is installed on the bridge's behalf
/// (platform::InstallMainThreadWakeHook): one installed later (another
/// bridge, a TTestLoop) serves until it ends, and then this one again.
/// Destruction removes the hook first, putting back the one it displaced
/// (unless that ended meanwhile), so no wake-up reaches a destroyed bridge,
/// then destroys the window, which drops a wake-up still queued for it. Calls
/// queued after that go to the hook put back, or wait for the next pump (a
/// thread join on the main thread, or a new bridge). The bridge owns its window; the window
/// class is registered once per process and left registered.
///
/// \par Example
/// \snippet WinBridge.cpp loop
#pragma once

#include "simplethreads/platform/Cxx20.h"

#include <windows.h>

#include <exception>
#include <functional>
#include "simplethreads/winbridge/Export.h"

namespace simplethreads {

class SIMPLETHREADS_WINBRIDGE_API TWinBridge final {
 public:
  /// What the window procedure does with an exception that leaves the pump
  /// (a wake-up that could not be posted again): it must not cross the
  /// system's frames, so it is handed here, or dropped when there is no
  /// handler. The calls still queued then wake the loop again with the next
  /// call that queues.
  using TErrorHandler = std::function<void(const std::exception_ptr&)>;

  /// Throws std::logic_error off the main thread, std::runtime_error if the
  /// window cannot be made.
  explicit TWinBridge(TErrorHandler OnError = {});
  ~TWinBridge();
  TWinBridge(const TWinBridge&) = delete;
  TWinBridge& operator=(const TWinBridge&) = delete;

  /// The message-only window that receives the wake-ups.
  HWND Handle() const { return FWindow; }
  /// The message that carries a wake-up.
  static constexpr UINT WakeMessage = WM_APP + 1;

 private:
  static LRESULT CALLBACK WindowProc(HWND Window, UINT Message, WPARAM WParam, LPARAM LParam);
  // Both written in the constructor only; the hook reads a copy of FWindow,
  // the window procedure (main thread) reads FOnError.
  HWND FWindow = nullptr;
  TErrorHandler FOnError;
};

}  // namespace simplethreads
