// SPDX-License-Identifier: MIT
// Thread names on macOS: pthread_setname_np, which names the calling thread.
#include "SystemThreadName.h"

#include <pthread.h>

namespace simplethreads::platform::detail {

void SetSystemThreadName(const std::string& Name) noexcept { pthread_setname_np(Name.c_str()); }

}  // namespace simplethreads::platform::detail
