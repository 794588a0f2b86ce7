// SPDX-License-Identifier: MIT
#include "simplethreads/platform/Lock.h"

#include "SpinningLock.h"

namespace simplethreads::platform {

void TCriticalSection::EnterContended() { detail::LockSpinning(FMutex); }

}  // namespace simplethreads::platform
