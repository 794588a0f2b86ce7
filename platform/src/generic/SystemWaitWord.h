// SPDX-License-Identifier: MIT
// The wait word on systems without a futex, Windows included: a mutex and a
// condition variable per bucket of a table indexed by the word's address (the
// contract is in WaitWord.h).
//
// A waiter looks at the word with its bucket's mutex held and blocks on the
// bucket's condition variable in the same step (the wait leaves the mutex
// atomically). A waker, having changed the word, takes and leaves that mutex
// and then notifies: if the waiter looked before the change, it is blocked by
// the time the waker has the mutex and the notification reaches it; if after,
// it sees the change. Words that share a bucket wake each other spuriously,
// so every wake notifies all of its bucket's waiters.
//
// The table is made on first use and never destroyed: a wake touches only
// the table, never the word, so it stays safe after the word is gone, and
// after static destruction has begun.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "simplethreads/platform/CacheLine.h"

namespace simplethreads::platform::detail {

struct alignas(CacheLineSize) TWaitBucket {
  std::mutex Mutex;
  std::condition_variable Cond;
};

inline TWaitBucket& WaitBucketOf(const void* Word) {
  constexpr std::size_t Buckets = 64;
  static TWaitBucket* const Table = new TWaitBucket[Buckets];
  const auto Address = reinterpret_cast<std::uintptr_t>(Word);
  return Table[((Address >> 2) ^ (Address >> 8)) % Buckets];
}

inline void WaitWhileEqual(std::atomic<std::uint32_t>& Word, std::uint32_t Value) {
  TWaitBucket& Bucket = WaitBucketOf(&Word);
  std::unique_lock<std::mutex> Guard(Bucket.Mutex);
  if (Word.load(std::memory_order_acquire) == Value) Bucket.Cond.wait(Guard);
}

inline void WaitWhileEqualFor(std::atomic<std::uint32_t>& Word, std::uint32_t Value,
                              std::chrono::nanoseconds Limit) {
  TWaitBucket& Bucket = WaitBucketOf(&Word);
  std::unique_lock<std::mutex> Guard(Bucket.Mutex);
  if (Word.load(std::memory_order_acquire) == Value) Bucket.Cond.wait_for(Guard, Limit);
}

inline void WakeAll(std::atomic<std::uint32_t>* Word) {
  TWaitBucket& Bucket = WaitBucketOf(Word);
  { std::lock_guard<std::mutex> Guard(Bucket.Mutex); }
  Bucket.Cond.notify_all();
}

// A bucket's waiters may wait on other words: all of them are woken.
inline void WakeOne(std::atomic<std::uint32_t>* Word) { WakeAll(Word); }

}  // namespace simplethreads::platform::detail
