// SPDX-License-Identifier: MIT
#include "uExceptionReport.h"

#include <string>

#include "simplethreads/platform/Text.h"

using namespace simplethreads;

// Rethrows Error to learn its type, since an exception_ptr cannot be inspected directly; Error
// must not be null, because rethrowing a null one is undefined.
void ReportHandlerException(std::ostream& Out, const std::exception_ptr& Error) {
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
