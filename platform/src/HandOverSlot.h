// SPDX-License-Identifier: MIT
// THandOverSlot: the hand-over of one main-thread call at a time, from a
// caller to the main thread while the main thread polls for it.
//
// While the main thread polls for a call that the call before announced, a
// caller hands its call over here instead of through the locked queue, and
// the main thread answers here too: neither side takes the queue's lock or
// calls the wake hook. The state word and the call share one cache line, so a
// hand-over costs the two threads one line passed each way.
//
// Threads. TryHandOver: any thread but the main thread (the caller's side).
// Open, Close, Run and Complete: the main thread only, in that order for each
// poll: Open, Close after a poll of any length; if Close says a call was
// handed over, Run it, then Complete it, which may leave the slot open for
// the next call (then Close follows again, without an Open). Served: any
// thread. There is one slot, owned by the main-thread call's state, for the
// whole process.
//
// Guarantees: a call that TryHandOver accepts is run exactly once, by the
// main thread, and TryHandOver returns only after it has run; a call that it
// refuses has not been touched, and the caller queues it instead. A slot that
// Close has closed takes no call until it is opened again.
//
// Memory ordering: what the caller did before TryHandOver is visible to the
// call, and what the call did is visible to the caller after TryHandOver
// returns true.
//
// The code is TBasicHandOverSlot (BasicHandOverSlot.h), a template over the
// synchronisation it uses, so that the memory-model checker (model/relacy/)
// runs this very code; THandOverSlot is its instantiation for the system's
// (SystemSync.h).
#pragma once

#include <chrono>
#include <cstddef>

#include "BasicHandOverSlot.h"
#include "SystemSync.h"
#include "simplethreads/platform/CacheLine.h"

namespace simplethreads::platform::detail {

// The word: the phase in the low bits, the ticket (one per call handed over)
// above. Only the main thread opens the slot, closes an open one, and
// completes a call (advancing the ticket, which tells its caller it is done);
// a caller claims an open slot with a compare-exchange, writes the call, then
// marks it filled, and may mark a filled call of its own as sleeping. Between
// claim and fill the main thread waits for the fill: the caller is between
// two stores.
class alignas(CacheLineSize) THandOverSlot {
 public:
  // The functions of TBasicHandOverSlot, for the system's synchronisation.
  bool TryHandOver(void (*ACall)(void*), void* AData, bool AAnotherFollows,
                   std::chrono::nanoseconds Poll) {
    return FSlot.TryHandOver(ACall, AData, AAnotherFollows, Poll);
  }
  void Open() noexcept { FSlot.Open(); }
  bool IsOpen() const noexcept { return FSlot.IsOpen(); }
  bool Close() noexcept { return FSlot.Close(); }
  bool Run() noexcept { return FSlot.Run(); }
  void Complete(bool Reopen) noexcept { FSlot.Complete(Reopen); }
  std::size_t Served() const noexcept { return FSlot.Served(); }

 private:
  // Its word and its call share this object's cache line.
  TBasicHandOverSlot<TSystemSync> FSlot;
};

}  // namespace simplethreads::platform::detail
