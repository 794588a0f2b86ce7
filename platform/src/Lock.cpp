#include "simplethreads/platform/Lock.h"

#include "Spin.h"

namespace platform {

void TCriticalSection::EnterContended() { detail::LockSpinning(FMutex); }

}  // namespace platform
