// SPDX-License-Identifier: MIT
// The program on Windows: one window, Form1, over the thread framework.
//
// Start-up and shutdown happen in a fixed order, written out here rather than
// left to the order of static construction and destruction:
//   the command line (--help and --version are answered, and the program
//   ends, before anything else starts), main thread, bridge, dispatcher,
//   window;
// and, once the window has been closed, the window (its FormDestroy stops a
// summation in progress and delivers the outcome), the dispatcher (items still
// queued are released undelivered) and the bridge.
#include <windows.h>

#include <exception>
#include <memory>
#include <string>

#include "Unit1.h"
#include "simplethreads/framework/uSimpleUI.h"
#include "simplethreads/platform/MainThread.h"
#include "simplethreads/winbridge/uWinBridge.h"
#include "uApplication.h"
#include "uCommandLine.h"

using namespace simplethreads;

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int CmdShow) {
  int ExitCode = 1;
  // Nothing may leave wWinMain as an exception: a failure to start is shown
  // in a message box (a GUI program has no console to write to) and ends the
  // program with status 1.
  try {
    if (const auto Answer = TCommandLine::Read(TCommandLine::ProcessArguments())) {
      TCommandLine::Tell(*Answer);
      return Answer->ExitCode;
    }
    platform::SetMainThread();
    // A wake-up that fails in the bridge's window procedure is reported as an
    // event handler's exception would be.
    auto Bridge = std::make_unique<TWinBridge>(
        [](const std::exception_ptr& Error) { TApplication::ReportException(Error); });
    auto Dispatcher = std::make_unique<TSimpleUIScope>();

    auto Form1 = std::make_unique<TForm1>();  // FormCreate: the manager's worker starts and idles
    Form1->Show(CmdShow);
    // Runs until the window is closed; closing hides the window, it does not
    // destroy it.
    ExitCode = TApplication::Run(Form1->Handle());

    Form1.reset();
    Dispatcher.reset();
    Bridge.reset();
  } catch (const std::exception& Error) {
    const std::string What = Error.what();  // in the system code page
    std::wstring Text = L"simplethreads cannot start: ";
    const int Length =
        ::MultiByteToWideChar(CP_ACP, 0, What.data(), static_cast<int>(What.size()), nullptr, 0);
    if (Length > 0) {
      const std::size_t Start = Text.size();
      Text.resize(Start + static_cast<std::size_t>(Length));
      ::MultiByteToWideChar(CP_ACP, 0, What.data(), static_cast<int>(What.size()),
                            Text.data() + Start, Length);
    }
    ::MessageBoxW(nullptr, Text.c_str(), L"SimpleThreads", MB_OK | MB_ICONERROR);
  } catch (...) {
    ::MessageBoxW(nullptr, L"simplethreads cannot start: unknown exception", L"SimpleThreads",
                  MB_OK | MB_ICONERROR);
  }
  return ExitCode;
}
