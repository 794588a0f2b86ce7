#include "simplethreads/platform/Lock.h"

#include "Spin.h"

namespace simplethreads::platform {

void TCriticalSection::EnterContended() { detail::LockSpinning(FMutex); }

}  // namespace simplethreads::platform
