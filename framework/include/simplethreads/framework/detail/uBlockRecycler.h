// SPDX-License-Identifier: MIT
// TBlockRecycler: the storage of the dispatcher's items, handed from the
// dispatcher back to the posters instead of being freed.
//
// A poster builds its item in a spare block (TSpare::Take) or, with none, in
// one from the heap (NewBlock). Once the dispatcher has released the item it
// keeps the block (TSpent::Keep) and hands its kept blocks to the spare ones
// SpentRun at a time, one lock per run, and whenever it finds the queue empty
// (TSpent::Return). Freed one by one, each block would reach for the
// allocator's state of the poster that made it while that poster allocates
// its next item: under a flood, the dispatcher's costliest step.
//
// What does not fit under SpareCap goes back to the heap: all at once when
// the queue is empty, and otherwise FreeRun blocks at a time. While a deep
// queue drains, the spare blocks stay full (no poster takes them) and most
// released blocks must go. A run that finds the spare blocks full stays kept,
// without the lock being taken for nothing each run; the blocks released
// after it make room for themselves by freeing the newest kept ones, FreeRun
// at a time (a few microseconds, short of the main thread's poll for its next
// call), until the spare blocks have room for half a run again and the kept
// run goes to them.
//
// The run is long because the lock it takes is the posters': with many of
// them pressing on it, the dispatcher may wait for it for microseconds, and
// while it waits the main thread, polling for its next call, may give up and
// go back to its event loop, so that the next call costs a wake-up. One wait
// in SpentRun items keeps that rare; the kept blocks cost SpentRun * BlockSize
// bytes at most.
//
// The two halves sit on their users' cache lines, so they are two objects:
//   - TSpare, the spare blocks: the posters'. Guarded by the queue's lock,
//     which every call that touches them takes as an argument and requires
//     (SIMPLE_REQUIRES): the analysis checks that the lock passed is held,
//     and the owner passes the queue's lock at every call (a field cannot
//     name a lock of another object); only Empty() reads without it, as a
//     hint. SpareCap places are reserved up front, so
//     the lock is never held across an allocation.
//   - TSpent, the blocks of released items: the dispatcher thread's only (and
//     the owner's destruction, once that thread has ended).
// Each half owns the blocks it holds and frees them when it is destroyed; a
// block taken from either belongs to the item built in it, and goes back to
// the heap with it (TRimObject::Free) unless it is kept again.
//
// Under the address sanitizer a kept block is poisoned until it is taken
// again, so that a touch of a released item is still reported.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <new>
#include <vector>

#include "simplethreads/framework/uRimList.h"
#include "simplethreads/platform/Lock.h"

#if defined(__SANITIZE_ADDRESS__)
#define SIMPLE_RECYCLER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SIMPLE_RECYCLER_ASAN 1
#endif
#endif
#if defined(SIMPLE_RECYCLER_ASAN)
#include <sanitizer/asan_interface.h>
#endif

namespace simplethreads::detail {

class TBlockRecycler {
 public:
  class TSpare;
  class TSpent;

  static constexpr std::size_t BlockSize = sizeof(TRimObject);
  static constexpr std::size_t SpareCap = 512;  // spare blocks at most
  static constexpr std::size_t SpentRun = 512;  // kept blocks handed over at once
  static constexpr std::size_t FreeRun = 32;    // kept blocks freed at once, the spare ones full

  // An item's storage from the heap (throws std::bad_alloc), and a kept or
  // taken block given back to it.
  static void* NewBlock() { return ::operator new(BlockSize); }
  static void FreeBlock(void* Block) noexcept { ::operator delete(Revive(Block)); }

 private:
  static void Retire(void* Block) noexcept {
#if defined(SIMPLE_RECYCLER_ASAN)
    ASAN_POISON_MEMORY_REGION(Block, BlockSize);
#else
    static_cast<void>(Block);
#endif
  }
  static void* Revive(void* Block) noexcept {
#if defined(SIMPLE_RECYCLER_ASAN)
    ASAN_UNPOISON_MEMORY_REGION(Block, BlockSize);
#endif
    return Block;
  }

  // A half's blocks: room for Capacity reserved up front, the blocks still
  // held freed with it.
  class TOwnedBlocks : public std::vector<void*> {
   public:
    explicit TOwnedBlocks(std::size_t Capacity) { reserve(Capacity); }
    ~TOwnedBlocks() {
      for (void* Block : *this) FreeBlock(Block);
    }
    TOwnedBlocks(const TOwnedBlocks&) = delete;
    TOwnedBlocks& operator=(const TOwnedBlocks&) = delete;
  };
};

// The posters' half: spare blocks, guarded by the queue's lock.
class TBlockRecycler::TSpare {
 public:
  // Any thread, without the lock: whether there was no spare block a moment
  // ago. A hint for allocating before the lock; Take still decides.
  bool Empty() const noexcept { return FCount.load(std::memory_order_relaxed) == 0; }
  // Any thread, without the lock: how many more blocks there was room for a
  // moment ago. A hint for whether a hand-back is worth the lock.
  std::size_t Room() const noexcept { return SpareCap - FCount.load(std::memory_order_relaxed); }

  // A spare block, unpoisoned, or null when there is none.
  void* Take(platform::TCriticalSection& QueueLock) SIMPLE_REQUIRES(QueueLock) {
    static_cast<void>(QueueLock);
    if (FBlocks.empty()) return nullptr;
    void* Block = Revive(FBlocks.back());
    FBlocks.pop_back();
    FCount.store(FBlocks.size(), std::memory_order_relaxed);
    return Block;
  }

  // Copies as many of Blocks' last blocks as there is room for into the spare
  // ones (never allocates) and returns how many.
  std::size_t Put(const std::vector<void*>& Blocks, platform::TCriticalSection& QueueLock) noexcept
      SIMPLE_REQUIRES(QueueLock) {
    static_cast<void>(QueueLock);
    const std::size_t Kept = std::min(Blocks.size(), SpareCap - FBlocks.size());
    FBlocks.insert(FBlocks.end(), Blocks.end() - static_cast<std::ptrdiff_t>(Kept), Blocks.end());
    FCount.store(FBlocks.size(), std::memory_order_relaxed);
    return Kept;
  }

 private:
  TOwnedBlocks FBlocks{SpareCap};      // under the queue's lock
  std::atomic<std::size_t> FCount{0};  // FBlocks.size(), stored under the queue's lock
};

// The dispatcher's half: the blocks of released items.
class TBlockRecycler::TSpent {
 public:
  // Keeps the block of a released item (poisoned); every SpentRun blocks,
  // hands them to Spare. With a whole run still kept (Spare had too little
  // room for it), tries again, and if Spare still has too little room frees
  // the newest FreeRun kept blocks to make room.
  void Keep(void* Block, TSpare& Spare, platform::TCriticalSection& QueueLock) noexcept
      SIMPLE_EXCLUDES(QueueLock) {
    if (FBlocks.size() == SpentRun) {
      HandBack(Spare, QueueLock);
      if (FBlocks.size() == SpentRun) FreeNewest(FreeRun);
    }
    Retire(Block);
    FBlocks.push_back(Block);  // within the reserved capacity: never allocates
    if (FBlocks.size() == SpentRun) HandBack(Spare, QueueLock);
  }

  // Hands Spare as many kept blocks as it has room for, under QueueLock, and
  // keeps the rest; does nothing, and takes no lock, while Spare looks to have
  // room for less than half a run. Out of line.
  void HandBack(TSpare& Spare, platform::TCriticalSection& QueueLock) noexcept
      SIMPLE_EXCLUDES(QueueLock);

  // The queue is empty: hands every kept block to Spare under QueueLock; what
  // does not fit goes back to the heap, after the lock. Out of line.
  void Return(TSpare& Spare, platform::TCriticalSection& QueueLock) noexcept
      SIMPLE_EXCLUDES(QueueLock);

 private:
  // Moves as many kept blocks (the last ones) to Spare as it has room for,
  // under QueueLock.
  void MoveToSpare(TSpare& Spare, platform::TCriticalSection& QueueLock) noexcept
      SIMPLE_EXCLUDES(QueueLock);
  // Frees the Count blocks kept last (Count at most the number kept).
  void FreeNewest(std::size_t Count) noexcept {
    for (std::size_t I = FBlocks.size() - Count; I < FBlocks.size(); ++I) FreeBlock(FBlocks[I]);
    FBlocks.resize(FBlocks.size() - Count);
  }

  TOwnedBlocks FBlocks{SpentRun};  // dispatcher thread only
};

}  // namespace simplethreads::detail
