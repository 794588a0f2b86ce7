#include "simplethreads/platform/Lock.h"

#include "Spin.h"

namespace platform {

void TCriticalSection::EnterContended() {
  // About a few microseconds of polls: longer than any holder keeps the lock
  // unless it was preempted, and then sleeping is right.
  constexpr int Rounds = 64;
  if (detail::SpinningPays()) {
    for (int R = 0; R < Rounds; ++R) {
      for (int I = 0; I < 8; ++I) detail::CpuRelax();
      if (FMutex.try_lock()) return;
    }
  }
  FMutex.lock();
}

}  // namespace platform
