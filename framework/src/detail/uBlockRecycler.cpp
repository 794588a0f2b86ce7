// SPDX-License-Identifier: MIT
#include "simplethreads/framework/detail/uBlockRecycler.h"

namespace simplethreads::detail {

void TBlockRecycler::TSpent::HandBack(TSpare& Spare,
                                      platform::TCriticalSection& QueueLock) noexcept {
  if (Spare.Room() < SpentRun / 2) return;
  std::size_t Kept = 0;
  {
    platform::TLockGuard Guard(QueueLock);
    Kept = Spare.Put(FBlocks, QueueLock);
  }
  FBlocks.resize(FBlocks.size() - Kept);  // Put took the last Kept
}

void TBlockRecycler::TSpent::Return(TSpare& Spare, platform::TCriticalSection& QueueLock) noexcept {
  std::size_t Kept = 0;
  {
    platform::TLockGuard Guard(QueueLock);
    Kept = Spare.Put(FBlocks, QueueLock);
  }
  for (std::size_t I = 0; I + Kept < FBlocks.size(); ++I) FreeBlock(FBlocks[I]);
  FBlocks.clear();
}

}  // namespace simplethreads::detail
