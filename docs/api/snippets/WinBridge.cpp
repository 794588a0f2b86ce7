// SPDX-License-Identifier: MIT
// The reference's example of TWinBridge: a Win32 message loop runs the
// main-thread calls.
#include <windows.h>

#include <simplethreads/framework/uSimpleThread.h>
#include <simplethreads/framework/uSimpleUI.h>
#include <simplethreads/platform/MainThread.h>
#include <simplethreads/platform/Thread.h>
#include <simplethreads/winbridge/uWinBridge.h>

#include <cstdio>
#include <exception>

#include "SnippetPump.h"

using namespace simplethreads;

int main() {
  bool Delivered = false;
  // The bound: a thread timer whose procedure, run by the loop's dispatch after
  // 10 s, ends the loop, and the example fails.
  static bool TimedOut = false;
  const UINT_PTR Bound = ::SetTimer(nullptr, 0, 10000, [](HWND, UINT, UINT_PTR, DWORD) {
    TimedOut = true;
    ::PostQuitMessage(1);
  });
  //! [loop]
  platform::SetMainThread();
  TWinBridge Bridge([](const std::exception_ptr&) { std::fputs("wake-up lost\n", stderr); });
  TSimpleUIScope Dispatcher;
  auto Worker = platform::MakeThread<TSimpleThread>(/*AInitCOM=*/false);
  Worker->PostJob([&Delivered] {
    TSimpleUI::Post([&Delivered] {  // on the main thread, from the message loop
      Delivered = true;
      ::PostQuitMessage(0);
    });
  });
  MSG Message;
  while (::GetMessageW(&Message, nullptr, 0, 0) > 0) ::DispatchMessageW(&Message);
  Worker.reset();
  TSimpleUI::Flush();
  //! [loop]
  ::KillTimer(nullptr, Bound);
  return snippets::Verdict(Delivered && !TimedOut, "the worker's post ran from the message loop");
}
