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
};

// The posters' half: items ever posted.
class TDeliveryCount::TPosted {
 public:
  // Counts one item appended to the queue whose lock is QueueLock.
  void Count(platform::TCriticalSection& QueueLock) noexcept SIMPLE_REQUIRES(QueueLock) {
    static_cast<void>(QueueLock);
    FCount.fetch_add(1, std::memory_order_seq_cst);
  }
  // Any thread, relaxed: may lag behind the posts of other threads.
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
  std::size_t Count() noexcept {
    const std::size_t Dispatched = FCount.load(std::memory_order_relaxed) + 1;
    FCount.store(Dispatched, std::memory_order_seq_cst);
    return Dispatched;
  }

 private:
  friend TDeliveryCount;
  std::atomic<std::size_t> FCount{0};  // written by the dispatcher thread only
};

inline std::size_t TDeliveryCount::Depth(const TPosted& Posted,
                                         const TDispatched& Dispatched) noexcept {
  // The posted count read between two equal readings of the dispatched count
  // is the depth at the moment of that read. Only the dispatcher moves the
  // dispatched count, one item at a time, so a retry is rare and costs it
  // nothing.
  std::size_t Taken = Dispatched.FCount.load(std::memory_order_seq_cst);
  for (;;) {
    const std::size_t Ever = Posted.FCount.load(std::memory_order_seq_cst);
    const std::size_t Again = Dispatched.FCount.load(std::memory_order_seq_cst);
    if (Again == Taken) return Ever - Taken;
    Taken = Again;
  }
}

}  // namespace simplethreads::detail
