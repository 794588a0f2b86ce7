// SPDX-License-Identifier: MIT
// TApplication: the program's application object.
//
// ProgramIcon is the program's icon, so that the title bar and the task
// switcher show it without an installed icon theme; main gives it to every
// window once the window is shown.
//
// An exception that escapes an event handler on the main thread (a slot, an
// event override, a queued call) is caught in notify, reported on standard
// error as one line naming its class and message, and the event loop carries
// on; the event counts as not handled. On any other thread the exception goes
// on as usual.
//
// Qt's GUI libraries are built without exception support, so an exception
// that crosses their frames skips their cleanup: catching it keeps the
// program running, it does not make throwing through widgets a good idea.
//
// Threads: construct, run and destroy on the platform's main thread.
#pragma once

#include <QtGui/QIcon>
#include <QtWidgets/QApplication>
#include <exception>
#include <ostream>

class TApplication final : public QApplication {
  Q_OBJECT

 public:
  TApplication(int& Argc, char** Argv);
  ~TApplication() override = default;

  bool notify(QObject* Receiver, QEvent* Event) override;

  // The program's icon from the files compiled into the program, one per
  // size the icon theme's folders hold (16 to 256 pixels).
  static QIcon ProgramIcon();

  // Writes the one-line report of Error to Out ("exception in event handler:
  // <class>: <message>").
  static void ReportException(std::ostream& Out, const std::exception_ptr& Error);
};
