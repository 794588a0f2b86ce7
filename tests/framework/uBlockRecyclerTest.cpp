// SPDX-License-Identifier: MIT
// The storage of the dispatcher's items: released blocks go back to the
// posters a run at a time, and what the spare blocks cannot hold goes back to
// the heap. Every block is freed exactly once (the address sanitizer and the
// leak checker watch that).
#include <gtest/gtest.h>

#include <cstddef>

#include "simplethreads/framework/detail/uBlockRecycler.h"
#include "simplethreads/platform/Lock.h"

using simplethreads::detail::TBlockRecycler;
namespace platform = simplethreads::platform;

namespace {

constexpr std::size_t KeptRun = TBlockRecycler::SpentRun;
constexpr std::size_t Cap = TBlockRecycler::SpareCap;

class BlockRecycler : public testing::Test {
 protected:
  // Releases N fresh blocks into the dispatcher's half.
  void Release(std::size_t N) {
    for (std::size_t I = 0; I < N; ++I) FSpent.Keep(TBlockRecycler::NewBlock(), FSpare, FLock);
  }
  // Takes up to N spare blocks; returns how many there were. They are freed
  // at once (as an item built in one would be, at its end).
  std::size_t Take(std::size_t N) {
    std::size_t Taken = 0;
    platform::TLockGuard Guard(FLock);
    for (; Taken < N; ++Taken) {
      void* Block = FSpare.Take(FLock);
      if (!Block) break;
      TBlockRecycler::FreeBlock(Block);
    }
    return Taken;
  }

  platform::TCriticalSection FLock;
  TBlockRecycler::TSpare FSpare;
  TBlockRecycler::TSpent FSpent;
};

TEST_F(BlockRecycler, AWholeRunReachesTheSpareBlocksAndNothingBefore) {
  Release(KeptRun - 1);
  EXPECT_TRUE(FSpare.Empty());
  Release(1);
  EXPECT_EQ(FSpare.Room(), Cap - KeptRun);
  EXPECT_EQ(Take(Cap + 1), KeptRun);
}

TEST_F(BlockRecycler, ARunTheSpareBlocksCannotHoldStaysKeptUntilThereIsRoom) {
  Release(KeptRun);  // the spare blocks are full
  ASSERT_EQ(FSpare.Room(), 0u);
  Release(KeptRun);  // this run stays kept
  EXPECT_EQ(FSpare.Room(), 0u);
  // Room for it now: the next release hands the kept run over.
  ASSERT_EQ(Take(Cap), Cap);
  Release(1);
  EXPECT_EQ(FSpare.Room(), 0u);
  EXPECT_EQ(Take(Cap + 1), Cap);
}

TEST_F(BlockRecycler, WithTheSpareBlocksFullWhatIsReleasedGoesBackToTheHeap) {
  Release(KeptRun);      // the spare blocks are full
  Release(5 * KeptRun);  // one run kept, the rest freed FreeRun at a time
  EXPECT_EQ(FSpare.Room(), 0u);
  // Less than half a run of room: no hand-back, however many are released.
  ASSERT_EQ(Take(KeptRun / 2 - 1), KeptRun / 2 - 1);
  Release(KeptRun);
  EXPECT_EQ(FSpare.Room(), KeptRun / 2 - 1);
  // Half a run: the kept run fills the spare blocks again.
  ASSERT_EQ(Take(1), 1u);
  Release(KeptRun);
  EXPECT_EQ(FSpare.Room(), 0u);
  EXPECT_EQ(Take(Cap + 1), Cap);
}

TEST_F(BlockRecycler, AnEmptyQueueHandsEverythingKeptOverAndFreesTheRest) {
  Release(KeptRun);
  ASSERT_EQ(Take(KeptRun / 4), KeptRun / 4);
  Release(KeptRun - 1);  // kept: no whole run yet
  FSpent.Return(FSpare, FLock);
  EXPECT_EQ(FSpare.Room(), 0u);
  // Nothing is left kept: a later run starts from an empty one.
  ASSERT_EQ(Take(Cap + 1), Cap);
  Release(KeptRun - 1);
  EXPECT_TRUE(FSpare.Empty());
}

}  // namespace
