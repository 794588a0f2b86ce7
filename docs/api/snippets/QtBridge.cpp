// SPDX-License-Identifier: MIT
// The reference's example of TQtBridge: Qt's event loop runs the main-thread
// calls.
#include <simplethreads/framework/uSimpleThread.h>
#include <simplethreads/framework/uSimpleUI.h>
#include <simplethreads/platform/MainThread.h>
#include <simplethreads/platform/Thread.h>
#include <simplethreads/qtbridge/uQtBridge.h>
#include <QtCore/QCoreApplication>
#include <QtCore/QTimer>

#include "SnippetPump.h"

using namespace simplethreads;

int main(int argc, char** argv) {
  bool Delivered = false;
  //! [loop]
  platform::SetMainThread();
  QCoreApplication App(argc, argv);  // or QApplication
  TQtBridge Bridge;                  // after the application object, on its thread
  TSimpleUIScope Dispatcher;
  auto Worker = platform::MakeThread<TSimpleThread>(/*AInitCOM=*/false);
  Worker->PostJob([&Delivered] {
    TSimpleUI::Post([&Delivered] {  // on the main thread, from Qt's loop
      Delivered = true;
      QCoreApplication::quit();
    });
  });
  //! [loop]
  // The bound: a loop still running after 10 s is ended, and the example fails.
  bool TimedOut = false;
  QTimer::singleShot(10000, &App, [&TimedOut] {
    TimedOut = true;
    QCoreApplication::quit();
  });
  //! [run]
  App.exec();
  Worker.reset();
  TSimpleUI::Flush();
  //! [run]
  return snippets::Verdict(Delivered && !TimedOut, "the worker's post ran from Qt's event loop");
}
