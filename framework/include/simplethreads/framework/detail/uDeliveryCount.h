// SPDX-License-Identifier: MIT
// TDeliveryCount: how many of the dispatcher's items are queued, counted as
// the items ever posted minus the items ever taken for delivery.
//
// The two counts have one writer each and must not share a cache line (under
// a flood the dispatcher would lose its line to the posters at every item), so
// the count is two objects that the owner places on its two sides:
// TDeliveryCount::TPosted among the posters' fields, TDeliveryCount::TDispatched
// among the dispatcher's. Neither count ever goes down.
//
// Threads and locks:
//   - TPosted::Count: a poster, under the queue's lock, once its item is in
//     the queue (the lock is an argument, so the analysis checks it is held).
//   - TDispatched::Count: the dispatcher thread only, as it takes an item for
//     delivery.
//   - Depth, and the relaxed reads: any thread.
// The owner owns both halves; they need nothing at destruction.
//
// Memory ordering: the counts are raised and read sequentially consistent,
// except for the reads named Relaxed, which may lag behind (and the dispatched
// count's read by its only writer). The high-water gate relies on that order
// (see uHighWaterGate.h).
//
// The counting and the reading are templates over the counts' atomic type
// (CountPosted, CountDispatched, DepthOf), which the classes below use on
// std::atomic, so that the memory-model checker (model/relacy/) runs this very
// code on its own atomics.
#pragma once

#include <atomic>
#include <cstddef>

#include "simplethreads/platform/Lock.h"

namespace simplethreads::detail {

class TDeliveryCount {
 public:
  class TPosted;
  class TDispatched;

  // Any thread: the items queued at one moment during the call (a snapshot,
  // never an overestimate made of a stale count).
  // Modelled by model/dispatcher.pml as the number queued: change both.
  static std::size_t Depth(const TPosted& Posted, const TDispatched& Dispatched) noexcept;

  // The code of TPosted::Count, TDispatched::Count and Depth, on counts of
  // any atomic type with std::atomic's interface.
  template <class TAtomicSize>
  static void CountPosted(TAtomicSize& Posted) noexcept {
    Posted.fetch_add(1, std::memory_order_seq_cst);
  }
  template <class TAtomicSize>
  static std::size_t CountDispatched(TAtomicSize& Dispatched) noexcept {
    // Relaxed: this thread is the count's only writer, so it reads its own
    // last store whatever the order.
    const std::size_t Count = Dispatched.load(std::memory_order_relaxed) + 1;
    Dispatched.store(Count, std::memory_order_seq_cst);
    return Count;
  }
  template <class TAtomicSize>
  static std::size_t DepthOf(const TAtomicSize& Posted, const TAtomicSize& Dispatched) noexcept {
    // The posted count read between two equal readings of the dispatched count
    // is the depth at the moment of that read. Only the dispatcher moves the
    // dispatched count, one item at a time, so a retry is rare and costs it
    // nothing. An item is posted before it is dispatched, so a posted count
    // read after a dispatched one is never the smaller.
    std::size_t Taken = Dispatched.load(std::memory_order_seq_cst);
    for (;;) {
      const std::size_t Ever = Posted.load(std::memory_order_seq_cst);
      const std::size_t Again = Dispatched.load(std::memory_order_seq_cst);
      if (Again == Taken) return Ever - Taken;
      Taken = Again;
    }
  }
};

// The posters' half: items ever posted.
class TDeliveryCount::TPosted {
 public:
  // Counts one item appended to the queue whose lock is QueueLock.
  void Count(platform::TCriticalSection& QueueLock) noexcept SIMPLE_REQUIRES(QueueLock) {
    static_cast<void>(QueueLock);
    TDeliveryCount::CountPosted(FCount);
  }
  // Any thread, relaxed: may lag behind the posts of other threads. Relaxed
  // is enough for a reader that takes it as a hint and orders nothing by it
  // (the dispatcher's guess whether another item follows): a post that a
  // lagging read misses still reaches the dispatcher through its own queue
  // lock and kick.
  std::size_t Relaxed() const noexcept { return FCount.load(std::memory_order_relaxed); }

 private:
  friend TDeliveryCount;
  std::atomic<std::size_t> FCount{0};  // raised only under the queue's lock
};

// The dispatcher's half: items ever taken for delivery. A store, not a
// read-modify-write of a count the posters share: only one thread writes it.
class TDeliveryCount::TDispatched {
 public:
  // Dispatcher thread only: counts one item taken; returns the new count.
  std::size_t Count() noexcept { return TDeliveryCount::CountDispatched(FCount); }

 private:
  friend TDeliveryCount;
  std::atomic<std::size_t> FCount{0};  // written by the dispatcher thread only
};

inline std::size_t TDeliveryCount::Depth(const TPosted& Posted,
                                         const TDispatched& Dispatched) noexcept {
  return DepthOf(Posted.FCount, Dispatched.FCount);
}

}  // namespace simplethreads::detail
