// SPDX-License-Identifier: MIT
// Sleep on systems with no pause of their own here: the standard library's.
#include "simplethreads/platform/Kernel.h"

#include <chrono>
#include <thread>

namespace simplethreads::platform {

void Sleep(std::uint32_t Milliseconds) {
  if (Milliseconds == 0) {
    std::this_thread::yield();
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(Milliseconds));
}

}  // namespace simplethreads::platform
