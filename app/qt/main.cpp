// The program: one window, Form1, over the thread framework.
//
// Start-up and shutdown happen in a fixed order, written out here rather than
// left to the order of static construction and destruction:
//   main thread, application object, bridge, dispatcher, window;
// and, once the window has been closed, the window (its FormDestroy stops a
// summation in progress and delivers the outcome), the dispatcher (items still
// queued are released undelivered), the bridge and the application object.
#include <QtCore/QString>
#include <memory>

#include "Unit1.h"
#include "simplethreads/framework/uSimpleUI.h"
#include "simplethreads/platform/MainThread.h"
#include "simplethreads/qtbridge/uQtBridge.h"
#include "uApplication.h"

int main(int argc, char** argv) {
  platform::SetMainThread();
  auto Application = std::make_unique<TApplication>(argc, argv);
  TApplication::setApplicationName(QStringLiteral("simplethreads"));
  TApplication::setApplicationVersion(QStringLiteral(SIMPLE_APP_VERSION));
  TApplication::setDesktopFileName(QStringLiteral("simplethreads"));
  // A steady caret: the memo is first in the tab order and holds the focus of
  // an activated window, and a blinking caret would wake the main thread twice
  // a second. With it steady, an idle program uses no processor time at all.
  TApplication::setCursorFlashTime(0);
  auto Bridge = std::make_unique<TQtBridge>();
  auto Dispatcher = std::make_unique<TSimpleUIScope>();

  auto Form1 = std::make_unique<TForm1>();  // FormCreate: the manager's worker starts and idles
  Form1->show();
  // Runs until the window is closed; closing hides the window, it does not
  // destroy it.
  const int ExitCode = TApplication::exec();

  Form1.reset();
  Dispatcher.reset();
  Bridge.reset();
  Application.reset();
  return ExitCode;
}
