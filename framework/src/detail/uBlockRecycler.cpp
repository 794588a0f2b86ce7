// SPDX-License-Identifier: MIT
#include "simplethreads/framework/detail/uBlockRecycler.h"

namespace simplethreads::detail {

// Put may take only part of FBlocks, so some can remain here afterwards.
void TBlockRecycler::TSpent::MoveToSpare(TSpare& Spare,
                                         platform::TCriticalSection& QueueLock) noexcept {
  std::size_t Moved = 0;
  {
    platform::TLockGuard Guard(QueueLock);
    Moved = Spare.Put(FBlocks, QueueLock);
  }
  FBlocks.resize(FBlocks.size() - Moved);  // Put took the last Moved
}

void TBlockRecycler::TSpent::HandBack(TSpare& Spare,
                                      platform::TCriticalSection& QueueLock) noexcept {
  // With room for less than half a run, the lock is not taken and the blocks stay here.
  if (Spare.Room() >= SpentRun / 2) MoveToSpare(Spare, QueueLock);
}

void TBlockRecycler::TSpent::Return(TSpare& Spare, platform::TCriticalSection& QueueLock) noexcept {
  MoveToSpare(Spare, QueueLock);
  // Blocks that found no room are freed after the lock is released.
  FreeNewest(FBlocks.size());
}

}  // namespace simplethreads::detail
