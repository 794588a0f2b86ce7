#include "uApplication.h"

#include <iostream>

#include "simplethreads/platform/MainThread.h"
#include "uExceptionReport.h"

using namespace simplethreads;

TApplication::TApplication(int& Argc, char** Argv) : QApplication(Argc, Argv) {}

bool TApplication::notify(QObject* Receiver, QEvent* Event) {
  try {
    return QApplication::notify(Receiver, Event);
  } catch (...) {
    if (!platform::IsMainThread()) throw;
    ReportException(std::cerr, std::current_exception());
    return false;
  }
}

void TApplication::ReportException(std::ostream& Out, const std::exception_ptr& Error) {
  ReportHandlerException(Out, Error);
}
