// SPDX-License-Identifier: MIT
// Thread names on Linux: pthread_setname_np, which the kernel keeps in 15
// bytes and a terminator.
#include "SystemThreadName.h"

#include <pthread.h>

#include <algorithm>

namespace simplethreads::platform::detail {

void SetSystemThreadName(const std::string& Name) noexcept {
  // The kernel refuses longer names. A longer one is cut before the
  // character that would not fit whole (UTF-8).
  std::size_t Cut = std::min<std::size_t>(Name.size(), 15);
  while (Cut > 0 && Cut < Name.size() && (static_cast<unsigned char>(Name[Cut]) & 0xC0) == 0x80)
    --Cut;
  char Short[16];
  Name.copy(Short, Cut);
  Short[Cut] = '\0';
  pthread_setname_np(pthread_self(), Short);
}

}  // namespace simplethreads::platform::detail
