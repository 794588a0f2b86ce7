// SPDX-License-Identifier: MIT
/// \file
/// Exceptions, class names and number formatting.
///
/// The exception family that workers catch and report is std::exception; its
/// message is what(). Anything thrown that is not a std::exception is an "other
/// exception object", which no worker catches.
#pragma once

#include "simplethreads/platform/Cxx20.h"

#include "simplethreads/platform/Export.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <typeinfo>

namespace simplethreads::platform {

/// The exception family that workers catch and report.
using Exception = std::exception;

/// Raised by a checked conversion of an object to a class it is not.
class SIMPLETHREADS_PLATFORM_API EInvalidCast : public std::runtime_error {
 public:
  /// The exception with the message "Invalid class typecast".
  EInvalidCast() : std::runtime_error("Invalid class typecast") {}
  // Out of line: the library holds the one vtable and type of the class, so
  // that every module catches the same type.
  ~EInvalidCast() override;
};

/// The message of E (its what()).
inline std::string ExceptionMessage(const Exception& E) { return E.what(); }

/// The name of a type as written in its declaration: no namespace, no enclosing
/// class or function, no compiler decoration ("TSumThread").
SIMPLETHREADS_PLATFORM_API std::string ClassNameOf(const std::type_info& Type);

/// The class name of Object's most derived type.
template <class T>
std::string ClassName(const T& Object) {
  return ClassNameOf(typeid(Object));
}

/// Decimal text of a signed 32-bit integer, with a leading minus when negative.
inline std::string IntToStr(std::int32_t Value) { return std::to_string(Value); }

}  // namespace simplethreads::platform
