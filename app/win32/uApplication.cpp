// SPDX-License-Identifier: MIT
#include "uApplication.h"

#include <iostream>

int TApplication::Run(HWND MainWindow) {
  MSG Message{};
  for (;;) {
    const BOOL Got = ::GetMessageW(&Message, nullptr, 0, 0);
    if (Got == 0) return static_cast<int>(Message.wParam);  // WM_QUIT
    if (Got == -1) return 1;                                // the queue is unusable
    ProcessMessage(Message, MainWindow);
  }
}

void TApplication::ProcessMessage(MSG& Message, HWND Dialog) {
  if (Dialog && ::IsWindow(Dialog) && ::IsDialogMessageW(Dialog, &Message)) return;
  ::TranslateMessage(&Message);
  ::DispatchMessageW(&Message);
}

void TApplication::ReportException(const std::exception_ptr& Error) noexcept {
  try {
    ReportHandlerException(std::cerr, Error);
  } catch (...) {
    // A stream that throws has nowhere left to report to.
  }
}
