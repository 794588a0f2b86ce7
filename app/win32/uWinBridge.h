// TWinBridge: runs the platform's main-thread calls from the Win32 message
// loop.
//
// While a bridge exists, a thread that queues a call with platform::Synchronize
// wakes the main thread by posting one message to the bridge's message-only
// window; the window's procedure, on the main thread, runs the queued calls
// (platform::CheckSynchronize). The platform calls the wake hook only when no
// wake-up is pending, so at most one such message waits at a time.
//
// Threads: construct and destroy on the platform's main thread, which must run
// a message loop (GetMessage/DispatchMessage or a pump that dispatches) for
// the calls to run. The wake hook runs on the queueing threads, with the
// platform's queue lock held: it only posts (PostMessageW never waits).
//
// Lifetime: at most one bridge at a time. Destruction unregisters the hook
// first, so no wake-up reaches a destroyed bridge, then destroys the window,
// which drops a wake-up still queued for it. Calls queued after that wait for
// the next pump (a thread join on the main thread, or a new bridge).
#pragma once

#include <windows.h>

class TWinBridge final {
 public:
  TWinBridge();
  ~TWinBridge();
  TWinBridge(const TWinBridge&) = delete;
  TWinBridge& operator=(const TWinBridge&) = delete;

  // The message-only window that receives the wake-ups.
  HWND Handle() const { return FWindow; }
  // The message that carries a wake-up.
  static constexpr UINT WakeMessage = WM_APP + 1;

 private:
  static LRESULT CALLBACK WindowProc(HWND Window, UINT Message, WPARAM WParam, LPARAM LParam);
  HWND FWindow = nullptr;  // written in the constructor only; read by the hook
};
