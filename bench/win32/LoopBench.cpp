// SPDX-License-Identifier: MIT
// The loop benchmarks on Windows: a message loop (GetMessage, DispatchMessage)
// on the main thread with TWinBridge, against PostMessage of a user message
// to a window of the main thread. The loop's timer is SetTimer at its finest
// period, USER_TIMER_MINIMUM (10 ms): the message loop has no finer one, and
// its WM_TIMER is made only when no posted message waits, so a flood of posts
// shows in its lateness. Run under Wine by bench/wine-loops.sh, which says so
// beside every figure (the loop's name carries it).
//
//   loopbench.exe [--smoke] [--repetitions=N] [--data=DIR] [--flood-ms=N] [--only=CASE]
//
// Main thread only, but for the posting threads that the harness starts.
#include <windows.h>

#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "../loops/LoopHarness.h"
#include "WineVersion.h"
#include "simplethreads/framework/uSimpleUI.h"
#include "simplethreads/platform/MainThread.h"
#include "simplethreads/winbridge/uWinBridge.h"

using namespace simplethreads;

namespace {

// "Win32", or "Win32 under Wine <version>" when Wine runs the program.
std::string LoopName() {
  const std::string Wine = WineVersion();
  return Wine.empty() ? std::string("Win32") : "Win32 under Wine " + Wine;
}

// A message-only window of the main thread that runs the items posted to it
// and the timer's ticks. Its own message loop stops after the message in
// which Quit was called.
class TWinLoop final : public bench::TLoop {
 public:
  TWinLoop() : FName(LoopName()) {
    WNDCLASSW Class{};
    Class.lpfnWndProc = &TWinLoop::WindowProc;
    Class.hInstance = ::GetModuleHandleW(nullptr);
    Class.lpszClassName = L"SimpleLoopBench";
    ::RegisterClassW(&Class);
    FWindow = ::CreateWindowExW(0, Class.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                Class.hInstance, nullptr);
    ::SetWindowLongPtrW(FWindow, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  }
  ~TWinLoop() override {
    StopTimer();
    ::DestroyWindow(FWindow);
  }
  TWinLoop(const TWinLoop&) = delete;
  TWinLoop& operator=(const TWinLoop&) = delete;

  bool Ready() const { return FWindow != nullptr; }
  std::string Name() const override { return FName; }
  std::vector<std::string> TheirRoutes() const override { return {"PostMessage"}; }
  void Run() override {
    FQuit = false;
    MSG Message;
    while (!FQuit && ::GetMessageW(&Message, nullptr, 0, 0) > 0) {
      ::TranslateMessage(&Message);
      ::DispatchMessageW(&Message);
    }
  }
  void Quit() override { FQuit = true; }
  void StartTimer(std::function<void()> Tick) override {
    FTick = std::move(Tick);
    ::SetTimer(FWindow, TimerId, USER_TIMER_MINIMUM, nullptr);
  }
  void StopTimer() override { ::KillTimer(FWindow, TimerId); }
  double TimerPeriodMs() const override { return USER_TIMER_MINIMUM; }
  // The busy blocks of every heap of the process. A posted message is kept by
  // the system (under Wine, by its server), not in the process's heaps.
  double HeapInUse() const override {
    std::vector<HANDLE> Heaps(::GetProcessHeaps(0, nullptr) + 16);
    Heaps.resize(::GetProcessHeaps(static_cast<DWORD>(Heaps.size()), Heaps.data()));
    double Bytes = 0;
    for (const HANDLE Heap : Heaps) {
      if (!::HeapLock(Heap)) continue;
      PROCESS_HEAP_ENTRY Entry{};
      while (::HeapWalk(Heap, &Entry))
        if ((Entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) != 0) Bytes += Entry.cbData;
      ::HeapUnlock(Heap);
    }
    return Bytes;
  }

 protected:
  bool PostTheirs(int, bench::TItem& Item) override {
    return ::PostMessageW(FWindow, ItemMessage, 0, reinterpret_cast<LPARAM>(&Item)) != FALSE;
  }

 private:
  static constexpr UINT ItemMessage = WM_APP + 7;
  static constexpr UINT_PTR TimerId = 1;

  static LRESULT CALLBACK WindowProc(HWND Window, UINT Message, WPARAM WParam, LPARAM LParam) {
    auto* Self = reinterpret_cast<TWinLoop*>(::GetWindowLongPtrW(Window, GWLP_USERDATA));
    if (Self != nullptr && Message == ItemMessage) {
      reinterpret_cast<bench::TItem*>(LParam)->Run();
      return 0;
    }
    if (Self != nullptr && Message == WM_TIMER && WParam == TimerId) {
      Self->FTick();
      return 0;
    }
    return ::DefWindowProcW(Window, Message, WParam, LParam);
  }

  const std::string FName;
  TWinBridge FBridge;
  HWND FWindow = nullptr;
  std::function<void()> FTick;
  bool FQuit = false;  // main thread only
};

}  // namespace

int main(int argc, char** argv) {
  bench::TLoopConfig Config;
  if (!bench::ParseLoopOptions(argc, argv, Config)) return 2;
  platform::SetMainThread();
  TSimpleUIScope Dispatcher;
  TWinLoop Loop;
  if (!Loop.Ready()) {
    std::fprintf(stderr, "loopbench: the window could not be made (%lu)\n", ::GetLastError());
    return 1;
  }
  return bench::RunLoopBenchmarks(Loop, Config);
}
