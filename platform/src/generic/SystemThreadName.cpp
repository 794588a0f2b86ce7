// SPDX-License-Identifier: MIT
// Thread names on systems this library has no naming call for: none.
#include "SystemThreadName.h"

namespace simplethreads::platform::detail {

void SetSystemThreadName(const std::string&) noexcept {}

}  // namespace simplethreads::platform::detail
