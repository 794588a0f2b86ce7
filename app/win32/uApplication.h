// SPDX-License-Identifier: MIT
// TApplication: the Win32 program's message loop and its handling of
// exceptions that escape event handlers.
//
// An exception must never cross a window procedure (the system's frames
// between the dispatch and the procedure are not C++). Each window procedure
// of the program runs its handlers through Guard, which catches what they
// throw, reports it on standard error as one line naming its class and
// message, and lets the loop carry on.
//
// Threads: main thread only (the thread that owns the windows).
#pragma once

#include <windows.h>

#include <exception>
#include <ostream>
#include <utility>

#include "uExceptionReport.h"

class TApplication final {
 public:
  // Runs the message loop until WM_QUIT (posted when the main window is
  // closed) and returns its exit code. Dialog keys (Tab, Shift+Tab) of
  // MainWindow are handled on the way (see ProcessMessage).
  static int Run(HWND MainWindow);

  // Handles one message taken off the queue: the dialog keys of Dialog (if
  // given) through IsDialogMessageW, everything else translated and
  // dispatched.
  static void ProcessMessage(MSG& Message, HWND Dialog);

  // Runs Handler(); an exception it throws is reported and Fallback returned.
  template <class THandler>
  static LRESULT Guard(THandler&& Handler, LRESULT Fallback = 0) noexcept {
    try {
      return std::forward<THandler>(Handler)();
    } catch (...) {
      ReportException(std::current_exception());
      return Fallback;
    }
  }

  // Writes the one-line report of Error to standard error ("exception in
  // event handler: <class>: <message>"). Never throws.
  static void ReportException(const std::exception_ptr& Error) noexcept;
};
