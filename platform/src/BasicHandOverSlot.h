// SPDX-License-Identifier: MIT
// TBasicHandOverSlot: the code of THandOverSlot (HandOverSlot.h, which says
// what it does, for which threads, and what it guarantees), as a template over
// the synchronisation it uses (SystemSync.h), so that the memory-model checker
// (model/relacy/) runs this very code. Private to the platform's sources.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <mutex>

#include "Spin.h"

namespace simplethreads::platform::detail {

// The word: see THandOverSlot.
template <class TSync>
class TBasicHandOverSlot {
 public:
  // The caller's side. Hands Call(Data) over to the main thread. Returns
  // false, having done nothing, when the slot is not open or another caller
  // claimed it first; otherwise returns once the main thread has run the call
  // (rethrowing what it threw), having polled for the answer for up to Poll
  // and then slept.
  // Modelled by model/dispatcher.pml, process Dispatcher (claim, fill, wait): change both.
  bool TryHandOver(void (*ACall)(void*), void* AData, bool AAnotherFollows,
                   std::chrono::nanoseconds Poll) {
    // Relaxed: a look that spares a closed slot the compare-exchange; the
    // compare-exchange reads the word again and does the ordering.
    std::uint32_t W = FWord.load(std::memory_order_relaxed);
    if (Phase(W) != TPhase::Open) return false;
    const std::uint32_t MyTicket = Ticket(W);
    // Acquire: pairs with the release of the store that opened the slot (Open,
    // or Complete leaving it open), so that the main thread's reads of the
    // call before come before this caller's writes of its own. Relaxed on
    // failure: the caller then returns and touches nothing.
    if (!FWord.compare_exchange_strong(W, Make(MyTicket, TPhase::Claimed),
                                       std::memory_order_acquire, std::memory_order_relaxed)) {
      return false;
    }
    std::exception_ptr Error;
    FCall.Set(ACall);
    FData.Set(AData);
    FAnotherFollows.Set(AAnotherFollows);
    FError.Set(&Error);
    // Release: pairs with Close's acquire loads, so that Run reads the call
    // written above and what this caller did before.
    FWord.store(Make(MyTicket, TPhase::Filled), std::memory_order_release);
    // The main thread is polling and answers within microseconds; a call that
    // runs longer puts the caller to sleep.
    // Acquire: pairs with Complete's release, so that this caller sees what
    // the call did, and its error, once the ticket has moved on.
    auto Done = [this, MyTicket] {
      return Ticket(FWord.load(std::memory_order_acquire)) != MyTicket;
    };
    if (!TSync::SpinUntil(Done, Poll)) {
      std::unique_lock<typename TSync::TMutex> Guard(FSleepMutex);
      std::uint32_t Seen = Make(MyTicket, TPhase::Filled);
      // Fails once the call is complete (the ticket has moved on), and in
      // theory when a caller that stalled for a whole wrap of the ticket marked
      // it sleeping first: the wait below judges by the ticket either way.
      // Relaxed: the mark only has to be atomic, it publishes nothing and the
      // caller learns nothing from it. Against Complete, the sleep mutex does
      // the ordering: the mark is made under it, and Complete, having read
      // Sleeping (its exchange reads the latest phase, whatever the orders),
      // takes the mutex after this caller has left it for the wait. What the
      // call did reaches this caller through Done's acquire load, which the
      // wait makes under the mutex before it sleeps and after each wake-up.
      FWord.compare_exchange_strong(Seen, Make(MyTicket, TPhase::Sleeping),
                                    std::memory_order_relaxed, std::memory_order_relaxed);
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
    // Relaxed: only a hint for the main thread's poll; nothing of the call is
    // read on its strength, and Close reads the word again with acquire.
    return Phase(FWord.load(std::memory_order_relaxed)) == TPhase::Open;
  }

  // Main thread: closes the slot after a poll. Returns whether a call was
  // handed over meanwhile; it is then filled and waits to be run.
  // Modelled by model/dispatcher.pml, process Main (pollSlot, the close): change both.
  bool Close() noexcept {
    // A slot no longer open stays claimed until its call completes: only an
    // open one needs the compare-exchange (which would take the line from the
    // caller once more).
    // Acquire, on the load and on the compare-exchange's failure (its order
    // is the failure order too): either may read Filled, and Run then reads
    // the call; they pair with the caller's release store of Filled. On
    // success nothing is read: the slot closes with no call in it.
    std::uint32_t W = FWord.load(std::memory_order_acquire);
    if (Phase(W) == TPhase::Open &&
        FWord.compare_exchange_strong(W, Make(FNext, TPhase::Closed), std::memory_order_acquire)) {
      return false;
    }
    if (Phase(W) == TPhase::Claimed) WaitForFill();
    return true;
  }

  // Main thread: runs the call handed over. Returns its promise of another.
  // Modelled by model/dispatcher.pml, process Main (pollSlot, execute): change both.
  bool Run() noexcept {
    const bool Follows = FAnotherFollows.Get();
    // Relaxed: a count of one writer, this thread, that orders nothing.
    FServed.store(FServed.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    try {
      FCall.Get()(FData.Get());
    } catch (...) {
      *FError.Get() = std::current_exception();
    }
    return Follows;
  }

  // Main thread: completes the call handed over (the ticket moves on, and the
  // caller may leave), leaving the slot open for the next call if Reopen.
  // Modelled by model/dispatcher.pml, process Main (pollSlot, after execute): change both.
  void Complete(bool Reopen) noexcept {
    const std::uint32_t Next = ++FNext;
    // Release: pairs with the caller's acquire load of the ticket (Done), so
    // that the caller sees what the call did; and, when the slot is left
    // open, with the next caller's acquire claim, so that this thread's reads
    // of this call come before that caller's writes of its own. No acquire:
    // the caller's mark of Sleeping publishes nothing, and the exchange, a
    // read-modify-write, reads the latest phase whatever its order.
    const std::uint32_t Before = FWord.exchange(Make(Next, Reopen ? TPhase::Open : TPhase::Closed),
                                                std::memory_order_release);
    if (Phase(Before) == TPhase::Sleeping) {
      // The caller marked the call sleeping under the lock and waits on the
      // condition under it: after this lock it is waiting, or sees the ticket.
      { std::lock_guard<typename TSync::TMutex> Guard(FSleepMutex); }
      FSleepCond.notify_all();
    }
  }

  // Any thread: the calls run that were handed over here (a diagnostic).
  // Relaxed: a count that may lag behind, read to report, ordering nothing.
  std::size_t Served() const noexcept { return FServed.load(std::memory_order_relaxed); }

 private:
  // Main thread, from Close: waits until a claimed slot is filled. The caller
  // is between its two stores, a few nanoseconds apart, unless it was
  // preempted there: then it needs a processor, this one perhaps, and a
  // caller of lower priority may need this thread to sleep, not only to
  // yield (FillSpin, FillYield and the nap: Spin.h). Out of line: rare, and
  // it keeps Close small enough to inline in the main thread's poll.
  [[gnu::noinline]] void WaitForFill() noexcept {
    // Acquire: pairs with the caller's release store of Filled, so that Run
    // reads the call the caller wrote.
    auto Filled = [this] {
      return Phase(FWord.load(std::memory_order_acquire)) != TPhase::Claimed;
    };
    if (!TSync::SpinUntil(Filled, FillSpin) && !TSync::YieldUntil(Filled, FillYield)) {
      while (!Filled()) TSync::Nap();
    }
  }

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

  typename TSync::template TAtomic<std::uint32_t> FWord{static_cast<std::uint32_t>(TPhase::Closed)};
  // The call: written by the caller that claimed the slot, before it marks it
  // filled; read by the main thread after it has seen it filled. Guarded by
  // the phase of FWord (its release and acquire order them), not by a lock,
  // so no lock annotation applies.
  typename TSync::template TPlain<void (*)(void*)> FCall{nullptr};
  typename TSync::template TPlain<void*> FData{nullptr};
  typename TSync::template TPlain<bool> FAnotherFollows{false};
  // The caller's; the main thread writes it on a throw.
  typename TSync::template TPlain<std::exception_ptr*> FError{nullptr};
  // Main thread only: the ticket of the next call to be handed over.
  std::uint32_t FNext = 0;
  // Written by the main thread only (Run), read by anyone (Served).
  typename TSync::template TAtomic<std::size_t> FServed{0};
  // A caller that sleeps waits here; the main thread notifies only when the
  // call it completed was marked sleeping. The mutex guards no field: it
  // orders the caller's mark and wait against the main thread's notification.
  typename TSync::TMutex FSleepMutex;
  typename TSync::TCondition FSleepCond;
};

}  // namespace simplethreads::platform::detail
