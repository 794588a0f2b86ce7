// SPDX-License-Identifier: MIT
#include "simplethreads/winbridge/uWinBridge.h"

#include <stdexcept>
#include <string>
#include <utility>

#include "simplethreads/platform/MainThread.h"

namespace simplethreads {
namespace {

constexpr wchar_t BridgeClass[] = L"TSimpleThreadsWake";

void RegisterBridgeClass(HINSTANCE Instance, WNDPROC Procedure) {
  WNDCLASSEXW Class{};
  if (::GetClassInfoExW(Instance, BridgeClass, &Class)) return;
  Class.cbSize = sizeof Class;
  Class.lpfnWndProc = Procedure;
  Class.hInstance = Instance;
  Class.lpszClassName = BridgeClass;
  if (!::RegisterClassExW(&Class)) {
    throw std::runtime_error("TWinBridge: RegisterClassExW failed, error " +
                             std::to_string(::GetLastError()));
  }
}

}  // namespace

TWinBridge::TWinBridge(TErrorHandler OnError) : FOnError(std::move(OnError)) {
  if (!platform::IsMainThread()) {
    throw std::logic_error("TWinBridge must be created on the platform's main thread");
  }
  const HINSTANCE Instance = ::GetModuleHandleW(nullptr);
  RegisterBridgeClass(Instance, &TWinBridge::WindowProc);
  FWindow = ::CreateWindowExW(0, BridgeClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, Instance,
                              nullptr);
  if (!FWindow) {
    throw std::runtime_error("TWinBridge: CreateWindowExW failed, error " +
                             std::to_string(::GetLastError()));
  }
  // The window procedure finds the bridge through the window.
  ::SetWindowLongPtrW(FWindow, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  const HWND Window = FWindow;
  try {
    platform::InstallMainThreadWakeHook(this, [Window] {
      // A hook that throws fails the Synchronize call that needed the wake-up,
      // and leaves nothing queued.
      if (!::PostMessageW(Window, WakeMessage, 0, 0)) {
        throw std::runtime_error("TWinBridge: PostMessageW failed, error " +
                                 std::to_string(::GetLastError()));
      }
    });
  } catch (...) {
    // Nothing was installed, and the destructor will not run: undo what it
    // would undo.
    ::DestroyWindow(FWindow);
    throw;
  }
}

TWinBridge::~TWinBridge() {
  platform::RemoveMainThreadWakeHook(this);  // no wake-up is posted from here on
  ::DestroyWindow(FWindow);                  // and one still queued is dropped with the window
}

LRESULT CALLBACK TWinBridge::WindowProc(HWND Window, UINT Message, WPARAM WParam, LPARAM LParam) {
  if (Message != WakeMessage) return ::DefWindowProcW(Window, Message, WParam, LParam);
  // The system's frames are not C++: nothing may be thrown across them.
  try {
    // Runs what was queued when the wake-up arrived; if more came in
    // meanwhile, the platform calls the hook again and the loop comes back.
    platform::CheckSynchronize(0);
  } catch (...) {
    const auto* Bridge =
        reinterpret_cast<const TWinBridge*>(::GetWindowLongPtrW(Window, GWLP_USERDATA));
    if (Bridge && Bridge->FOnError) {
      try {
        Bridge->FOnError(std::current_exception());
      } catch (...) {
        // A handler that throws has nowhere to throw to.
      }
    }
  }
  return 0;
}

}  // namespace simplethreads
