// SPDX-License-Identifier: MIT
// THighWaterGate: holds posters back while the dispatcher's queue is at its
// high-water mark.
//
// The mark is 0 (none) until SetMark. A poster whose item left the queue at
// the mark or deeper (Full) waits in Wait until the depth is below the mark,
// the mark is removed or moved above the depth, or the gate is closed. The
// dispatcher lets the waiters go (Dispatched) when the depth has fallen to half
// the mark, not at every item below it: a wake-up of every held poster per
// item would cost more than the deliveries.
//
// The depth is the owner's: every call that needs it takes a function that
// reads it (called only when the answer depends on it), so that a poster
// reads the dispatcher's count only while a mark is set.
//
// Threads: Mark, SetMark and Full from any thread. Wait from a poster that
// does not drain the queue itself (the owner keeps the main thread and the
// dispatcher out: waiting there would stop the very drain it waits for).
// Dispatched from the dispatcher thread, after each item it has counted as
// taken. Close once, from the owner's destruction, after the dispatcher thread
// has ended: it lets every waiter go and returns once they have all left Wait.
// The gate owns nothing but its own fields.
//
// Memory ordering: Dekker-style between Wait and Dispatched. The dispatcher
// stores its count (sequentially consistent) before it reads FRoomWaiting; a
// waiter stores FRoomWaiting before it reads the depth: either the dispatcher
// sees the waiter, or the waiter sees the new depth. The mark is stored and
// read by the dispatcher sequentially consistent too, so that the dispatcher
// never tests its wake-up against a mark older than the one a waiter has
// already tested (see SetMark and Dispatched); the other reads of the mark
// are relaxed, each saying why that is enough.
#pragma once

#include <atomic>
#include <cstddef>

#include "simplethreads/platform/Monitor.h"

namespace simplethreads::detail {

class THighWaterGate {
  // Copied (SetMark, Full, Wait, Dispatched, WakeWaiters) by model/relacy/gate.cpp: change both.
 public:
  THighWaterGate() = default;
  THighWaterGate(const THighWaterGate&) = delete;
  THighWaterGate& operator=(const THighWaterGate&) = delete;

  // Relaxed: a snapshot for the caller, which orders nothing by it.
  std::size_t Mark() const noexcept { return FHighWater.load(std::memory_order_relaxed); }
  // A lower or no mark may free some who wait; they look again.
  // Modelled by model/dispatcher.pml, process SetMark (with SETMARK): change both.
  void SetMark(std::size_t Items) SIMPLE_EXCLUDES(FRoom) {
    // Seq_cst, paired with the dispatcher's seq_cst read in Dispatched. A
    // waiter woken below may test the new mark, find the depth still at or
    // above it and wait again, leaving the wake-up to the dispatcher's test
    // against this mark. Relaxed, the dispatcher could go on reading the old
    // mark through the rest of the drain, test the depth against the old
    // half, and never wake that waiter. Take the take that brings the depth
    // to half the new mark: in the single order of seq_cst operations,
    // either its read of the mark comes after this store and sees the new
    // mark, so it wakes the waiter, or its count came before this store, and
    // then the waiter, entering the monitor after WakeWaiters below, reads
    // that count or a later one (its depth reads are seq_cst) and finds room.
    FHighWater.store(Items, std::memory_order_seq_cst);
    WakeWaiters();
  }

  // Whether a poster whose item made the depth Depth() must wait. Without a
  // mark the depth is not read.
  template <class TDepth>
  bool Full(const TDepth& Depth) const {
    // Relaxed: it only decides whether this poster goes to Wait. A mark older
    // than a concurrent SetMark either sends it there, where Wait reads the
    // mark again under the monitor, or lets it pass as if its post had come
    // before that SetMark, which the two calls' race allows.
    const std::size_t Mark = FHighWater.load(std::memory_order_relaxed);
    return Mark > 0 && Depth() >= Mark;
  }

  // A poster's wait: returns once there is room or the gate is closed.
  // Modelled by model/dispatcher.pml, process Poster (with MARK): change both.
  template <class TDepth>
  void Wait(const TDepth& Depth) SIMPLE_EXCLUDES(FRoom) {
    TMonitorGuard Guard(FRoom);
    ++FRoomWaiters;
    FRoomWaiting.store(true);
    for (;;) {
      // Relaxed, and enough because of the monitor: SetMark enters it after
      // its store (WakeWaiters). Either this read comes after that entry, so
      // the store happens before it and it reads that mark or a newer one, or
      // it comes before, and then this waiter is in FRoom.Wait when SetMark
      // notifies, and reads again.
      const std::size_t Mark = FHighWater.load(std::memory_order_relaxed);
      if (FClosing || Mark == 0 || Depth() < Mark) break;
      FRoom.Wait();
    }
    if (--FRoomWaiters == 0) FRoomWaiting.store(false);
    if (FClosing) FRoom.NotifyAll();  // Close waits for the last one
  }

  // The dispatcher, once it has counted an item as taken. The depth falls by
  // one per item taken, so a drain from the mark passes half of it here (or,
  // with posts landing meanwhile, a later drain does: once every poster is
  // held, nothing else moves the depth).
  // Modelled by model/dispatcher.pml, process Dispatcher (with MARK): change both.
  template <class TDepth>
  void Dispatched(const TDepth& Depth) SIMPLE_EXCLUDES(FRoom) {
    if (FRoomWaiting.load(std::memory_order_seq_cst)) {
      // Seq_cst, paired with SetMark's store: see there.
      const std::size_t Mark = FHighWater.load(std::memory_order_seq_cst);
      if (Mark == 0 || Depth() == (Mark - 1) / 2) WakeWaiters();
    }
  }

  // The owner's destruction: sends the waiters on their way and waits until
  // they have left.
  // Modelled by model/dispatcher.pml, process Main (with STOP and MARK): change both.
  void Close() SIMPLE_EXCLUDES(FRoom) {
    TMonitorGuard Guard(FRoom);
    FClosing = true;
    FRoom.NotifyAll();
    while (FRoomWaiters != 0) FRoom.Wait();
  }

 private:
  void WakeWaiters() SIMPLE_EXCLUDES(FRoom) {
    // Entering the monitor orders this after a waiter's test of its
    // condition: it either sees the new depth or is already waiting for this
    // notification.
    { TMonitorGuard Guard(FRoom); }
    FRoom.NotifyAll();
  }

  std::atomic<std::size_t> FHighWater{0};  // 0: no mark
  TMonitor FRoom;                          // posters wait in it for room
  int FRoomWaiters SIMPLE_GUARDED_BY(FRoom) = 0;
  bool FClosing SIMPLE_GUARDED_BY(FRoom) = false;  // set by Close
  // FRoomWaiters > 0, for the dispatcher to read without the monitor;
  // written only in it.
  std::atomic<bool> FRoomWaiting{false};
};

}  // namespace simplethreads::detail
