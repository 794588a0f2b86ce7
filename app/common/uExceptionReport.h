// SPDX-License-Identifier: MIT
// The one-line report of an exception that escaped an event handler of the
// main thread, shared by the front ends: each catches such an exception where
// its event loop would otherwise be crossed, writes this line, and goes on.
#pragma once

#include <exception>
#include <ostream>

// Writes "exception in event handler: <class>: <message>" (or "... other
// exception object" for anything not derived from platform::Exception) and a
// line end to Out. Any thread.
void ReportHandlerException(std::ostream& Out, const std::exception_ptr& Error);
