#include "uApplication.h"

#include <iostream>
#include <string>

#include "simplethreads/platform/MainThread.h"
#include "simplethreads/platform/Text.h"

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
  std::string Text;
  try {
    std::rethrow_exception(Error);
  } catch (const platform::Exception& E) {
    Text = platform::ClassName(E) + ": " + platform::ExceptionMessage(E);
  } catch (...) {
    Text = "other exception object";
  }
  Out << "exception in event handler: " << Text << std::endl;
}
