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
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>

#include "Spin.h"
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
  // The caller's side. Hands Call(Data) over to the main thread. Returns
  // false, having done nothing, when the slot is not open or another caller
  // claimed it first; otherwise returns once the main thread has run the call
  // (rethrowing what it threw), having polled for the answer for up to Poll
  // and then slept.
  // Modelled by model/dispatcher.pml, process Dispatcher (claim, fill, wait): change both.
  bool TryHandOver(void (*ACall)(void*), void* AData, bool AAnotherFollows,
                   std::chrono::nanoseconds Poll) {
    std::uint32_t W = FWord.load(std::memory_order_relaxed);
    if (Phase(W) != TPhase::Open) return false;
    const std::uint32_t MyTicket = Ticket(W);
    // Acquire: the main thread's reads of the call before come before this
    // caller's writes of its own.
    if (!FWord.compare_exchange_strong(W, Make(MyTicket, TPhase::Claimed),
                                       std::memory_order_acquire, std::memory_order_relaxed)) {
      return false;
    }
    std::exception_ptr Error;
    FCall = ACall;
    FData = AData;
    FAnotherFollows = AAnotherFollows;
    FError = &Error;
    FWord.store(Make(MyTicket, TPhase::Filled), std::memory_order_release);
    // The main thread is polling and answers within microseconds; a call that
    // runs longer puts the caller to sleep.
    auto Done = [this, MyTicket] {
      return Ticket(FWord.load(std::memory_order_acquire)) != MyTicket;
    };
    if (!SpinUntil(Done, Poll)) {
      std::unique_lock<std::mutex> Guard(FSleepMutex);
      std::uint32_t Seen = Make(MyTicket, TPhase::Filled);
      // Fails once the call is complete (the ticket has moved on), and in
      // theory when a caller that stalled for a whole wrap of the ticket marked
      // it sleeping first: the wait below judges by the ticket either way.
      FWord.compare_exchange_strong(Seen, Make(MyTicket, TPhase::Sleeping),
                                    std::memory_order_acq_rel, std::memory_order_acquire);
      FSleepCond.wait(Guard, Done);
    }
    if (Error) std::rethrow_exception(Error);
    return true;
  }

  // Main thread: opens the slot for the next call.
  // Modelled by model/dispatcher.pml, process Main (pollSlot, the open): change both.
  void Open() noexcept {
    // Release: this thread's reads of the call before come before the next
    // caller's writes.
    FWord.store(Make(FNext, TPhase::Open), std::memory_order_release);
  }

  // Main thread, while it polls: whether the slot is still open (no caller
  // has claimed it).
  bool IsOpen() const noexcept {
    return Phase(FWord.load(std::memory_order_acquire)) == TPhase::Open;
  }

  // Main thread: closes the slot after a poll. Returns whether a call was
  // handed over meanwhile; it is then filled and waits to be run.
  // Modelled by model/dispatcher.pml, process Main (pollSlot, the close): change both.
  bool Close() noexcept {
    // A slot no longer open stays claimed until its call completes: only an
    // open one needs the compare-exchange (which would take the line from the
    // caller once more).
    std::uint32_t W = FWord.load(std::memory_order_acquire);
    if (Phase(W) == TPhase::Open &&
        FWord.compare_exchange_strong(W, Make(FNext, TPhase::Closed), std::memory_order_acquire)) {
      return false;
    }
    // Claimed: the caller is between its two stores. Unless it was preempted
    // there: then it needs a processor, this one perhaps, and a caller of lower
    // priority may need this thread to sleep, not only to yield.
    for (int Polls = 0; Phase(W) == TPhase::Claimed; ++Polls) {
      if (Polls < 64) {
        CpuRelax();
      } else if (Polls < 128) {
        std::this_thread::yield();
      } else {
        std::this_thread::sleep_for(std::chrono::microseconds(50));
      }
      W = FWord.load(std::memory_order_acquire);
    }
    return true;
  }

  // Main thread: runs the call handed over. Returns its promise of another.
  // Modelled by model/dispatcher.pml, process Main (pollSlot, execute): change both.
  bool Run() noexcept {
    const bool Follows = FAnotherFollows;
    FServed.store(FServed.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    try {
      FCall(FData);
    } catch (...) {
      *FError = std::current_exception();
    }
    return Follows;
  }

  // Main thread: completes the call handed over (the ticket moves on, and the
  // caller may leave), leaving the slot open for the next call if Reopen.
  // Modelled by model/dispatcher.pml, process Main (pollSlot, after execute): change both.
  void Complete(bool Reopen) noexcept {
    const std::uint32_t Next = ++FNext;
    const std::uint32_t Before = FWord.exchange(Make(Next, Reopen ? TPhase::Open : TPhase::Closed),
                                                std::memory_order_acq_rel);
    if (Phase(Before) == TPhase::Sleeping) {
      // The caller marked the call sleeping under the lock and waits on the
      // condition under it: after this lock it is waiting, or sees the ticket.
      { std::lock_guard<std::mutex> Guard(FSleepMutex); }
      FSleepCond.notify_all();
    }
  }

  // Any thread: the calls run that were handed over here (a diagnostic).
  std::size_t Served() const noexcept { return FServed.load(std::memory_order_relaxed); }

 private:
  enum class TPhase : std::uint32_t {
    Closed = 0,
    Open = 1,
    Claimed = 2,
    Filled = 3,
    Sleeping = 4,  // filled, and the caller sleeps
  };
  static constexpr std::uint32_t PhaseBits = 3;
  static TPhase Phase(std::uint32_t W) { return TPhase{W & ((1u << PhaseBits) - 1)}; }
  static std::uint32_t Ticket(std::uint32_t W) { return W >> PhaseBits; }
  static std::uint32_t Make(std::uint32_t Ticket, TPhase Phase) {
    // unsigned: the ticket wraps harmlessly
    return (Ticket << PhaseBits) | static_cast<std::uint32_t>(Phase);
  }

  std::atomic<std::uint32_t> FWord{static_cast<std::uint32_t>(TPhase::Closed)};
  // The call: written by the caller that claimed the slot, before it marks it
  // filled; read by the main thread after it has seen it filled. Guarded by
  // the phase of FWord (its release and acquire order them), not by a lock,
  // so no lock annotation applies.
  void (*FCall)(void*) = nullptr;
  void* FData = nullptr;
  bool FAnotherFollows = false;
  std::exception_ptr* FError = nullptr;  // the caller's; the main thread writes it on a throw
  // Main thread only: the ticket of the next call to be handed over.
  std::uint32_t FNext = 0;
  // Written by the main thread only (Run), read by anyone (Served).
  std::atomic<std::size_t> FServed{0};
  // A caller that sleeps waits here; the main thread notifies only when the
  // call it completed was marked sleeping. The mutex guards no field: it
  // orders the caller's mark and wait against the main thread's notification.
  std::mutex FSleepMutex;
  std::condition_variable FSleepCond;
};

}  // namespace simplethreads::platform::detail
