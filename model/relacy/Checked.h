// SPDX-License-Identifier: MIT
// TCheckedSync: the synchronisation of the lock-free units, as the
// memory-model checker runs them.
//
// A unit written over a TSync parameter (platform/src/SystemSync.h is the
// shipped one) runs here on the checker's atomics, which may return any value
// the C++ memory model allows a load to return, and on its mutexes and
// condition variables, whose schedules it enumerates. The checker reports a
// data race on a checked variable (TChecked), a use of freed memory, a failed
// assertion, and a deadlock: every thread blocked, which is how a lost
// wake-up shows.
//
// Include the shipped headers first and this one after them: the checker's
// own header defines macros (memory_order_relaxed and its kind, new, delete,
// assert) that must not reach the shipped code. This header removes the
// memory-order macros (and SetEvent, ResetEvent) again, so that a model can
// spell them as the shipped code does, and keeps new, delete and assert, which the models use
// to let the checker follow allocations and assertions.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <source_location>

#include <relacy/relacy.hpp>

#undef memory_order_relaxed
#undef memory_order_consume
#undef memory_order_acquire
#undef memory_order_release
#undef memory_order_acq_rel
#undef memory_order_seq_cst
// And the names of the Windows emulation that the models' copies use.
#undef SetEvent
#undef ResetEvent

namespace checked {

using TWhere = std::source_location;

inline rl::debug_info Info(const TWhere& Where) {
  return rl::debug_info(Where.function_name(), Where.file_name(), Where.line());
}

inline rl::memory_order Order(std::memory_order O) {
  switch (O) {
    case std::memory_order::relaxed:
      return rl::mo_relaxed;
    case std::memory_order::consume:
      return rl::mo_consume;
    case std::memory_order::acquire:
      return rl::mo_acquire;
    case std::memory_order::release:
      return rl::mo_release;
    case std::memory_order::acq_rel:
      return rl::mo_acq_rel;
    case std::memory_order::seq_cst:
      return rl::mo_seq_cst;
  }
  return rl::mo_seq_cst;
}

// The failure order that a compare-exchange given one order uses.
inline std::memory_order FailureOrder(std::memory_order O) {
  if (O == std::memory_order::acq_rel) return std::memory_order::acquire;
  if (O == std::memory_order::release) return std::memory_order::relaxed;
  return O;
}

// std::atomic's interface, as far as the units use it, on the checker's atomic.
template <class T>
class TAtomic {
 public:
  // Not copyable: the checker's atomic is not (and "= delete" cannot be
  // written after the checker's header, which makes delete a macro).
  TAtomic(T Value) : FAtomic(Value) {}

  T load(std::memory_order O = std::memory_order::seq_cst, TWhere W = TWhere::current()) const {
    return FAtomic.load(Order(O), Info(W));
  }
  void store(T Value, std::memory_order O = std::memory_order::seq_cst,
             TWhere W = TWhere::current()) {
    FAtomic.store(Value, Order(O), Info(W));
  }
  T exchange(T Value, std::memory_order O = std::memory_order::seq_cst,
             TWhere W = TWhere::current()) {
    return FAtomic.exchange(Value, Order(O), Info(W));
  }
  T fetch_add(T Value, std::memory_order O = std::memory_order::seq_cst,
              TWhere W = TWhere::current()) {
    return FAtomic.fetch_add(Value, Order(O), Info(W));
  }
  bool compare_exchange_strong(T& Expected, T Desired, std::memory_order Success,
                               std::memory_order Failure, TWhere W = TWhere::current()) {
    return FAtomic.compare_exchange_strong(Expected, Desired, Order(Success), Info(W),
                                           Order(Failure), Info(W));
  }
  bool compare_exchange_strong(T& Expected, T Desired,
                               std::memory_order O = std::memory_order::seq_cst,
                               TWhere W = TWhere::current()) {
    return compare_exchange_strong(Expected, Desired, O, FailureOrder(O), W);
  }
  // May fail spuriously, as the real one may.
  bool compare_exchange_weak(T& Expected, T Desired, std::memory_order Success,
                             std::memory_order Failure, TWhere W = TWhere::current()) {
    return FAtomic.compare_exchange_weak(Expected, Desired, Order(Success), Info(W), Order(Failure),
                                         Info(W));
  }
  bool compare_exchange_weak(T& Expected, T Desired,
                             std::memory_order O = std::memory_order::seq_cst,
                             TWhere W = TWhere::current()) {
    return compare_exchange_weak(Expected, Desired, O, FailureOrder(O), W);
  }

 private:
  mutable rl::atomic<T> FAtomic;
};

// A mutex with std::mutex's interface, for std::unique_lock and std::lock_guard.
class TMutex {
 public:
  void lock(TWhere W = TWhere::current()) { FMutex.lock(Info(W)); }
  void unlock(TWhere W = TWhere::current()) { FMutex.unlock(Info(W)); }
  rl::mutex& Raw() { return FMutex; }

 private:
  rl::mutex FMutex;
};

// A condition variable with std::condition_variable's interface, on TMutex.
class TCondition {
 public:
  void wait(std::unique_lock<TMutex>& Guard, TWhere W = TWhere::current()) {
    FCond.wait(Guard.mutex()->Raw(), Info(W));
  }
  template <class P>
  void wait(std::unique_lock<TMutex>& Guard, P Done, TWhere W = TWhere::current()) {
    while (!Done()) wait(Guard, W);
  }
  void notify_one(TWhere W = TWhere::current()) { FCond.notify_one(Info(W)); }
  void notify_all(TWhere W = TWhere::current()) { FCond.notify_all(Info(W)); }

 private:
  rl::condition_variable FCond;
};

// A checked plain variable: the checker reports two accesses to it, one a
// write, that no happens-before orders.
template <class T>
class TChecked {
 public:
  explicit TChecked(T Value = T{}) : FVar(Value) {}
  T Get(TWhere W = TWhere::current()) const { return FVar(Info(W)); }
  void Set(T Value, TWhere W = TWhere::current()) { FVar(Info(W)) = Value; }

 private:
  rl::var<T> FVar;
};

// The wait word (platform/src/WaitWord.h) as the systems without a futex make
// it: one mutex and condition variable for every word. A waiter looks at the
// word under the mutex and waits in the same step; a waker, having changed
// the word, takes and leaves the mutex and notifies. A wake touches only the
// table, never the word, so it stays harmless once the word is freed. A test
// makes one table for its run (TWaitScope) before it makes the units.
class TWaitTable {
 public:
  static void WaitWhileEqual(TAtomic<std::uint32_t>& Word, std::uint32_t Value) {
    TWaitTable& T = *Current();
    std::unique_lock<TMutex> Guard(T.FMutex);
    if (Word.load(std::memory_order_acquire) == Value) T.FCond.wait(Guard);
  }
  static void WakeAll(TAtomic<std::uint32_t>*) {
    TWaitTable& T = *Current();
    { std::lock_guard<TMutex> Guard(T.FMutex); }
    T.FCond.notify_all();
  }
  // Wakes one waiter, as the futex does: a protocol that needs a second
  // waiter woken (and would get it from the table of the systems without a
  // futex, which wakes them all) loses it here.
  static void WakeOne(TAtomic<std::uint32_t>*) {
    TWaitTable& T = *Current();
    { std::lock_guard<TMutex> Guard(T.FMutex); }
    T.FCond.notify_one();
  }

 private:
  friend class TWaitScope;
  static TWaitTable*& Current() {
    static TWaitTable* Table = nullptr;
    return Table;
  }
  TMutex FMutex;
  TCondition FCond;
};

// The wait table of one run of a test: a member of the test, before the units.
class TWaitScope {
 public:
  TWaitScope() { TWaitTable::Current() = &FTable; }
  ~TWaitScope() { TWaitTable::Current() = nullptr; }

 private:
  TWaitTable FTable;
};

// The checker's stand-in for platform/src/SystemSync.h's TSystemSync. A
// bounded poll is one look, a yield and a second look: the search then covers
// both of its outcomes (the answer came while polling, or the thread went on
// to sleep), which is all the poll's length changes.
struct TCheckedSync {
  template <class T>
  using TAtomic = checked::TAtomic<T>;
  using TMutex = checked::TMutex;
  using TCondition = checked::TCondition;
  template <class T>
  using TPlain = checked::TChecked<T>;

  static void WaitWhileEqual(TAtomic<std::uint32_t>& Word, std::uint32_t Value) {
    TWaitTable::WaitWhileEqual(Word, Value);
  }
  static void WakeOne(TAtomic<std::uint32_t>* Word) { TWaitTable::WakeOne(Word); }

  template <class F>
  static bool SpinUntil(F&& Done, std::chrono::nanoseconds) {
    if (Done()) return true;
    rl::yield(1, RL_INFO);
    return Done();
  }
  template <class F>
  static bool YieldUntil(F&& Done, std::chrono::nanoseconds Limit) {
    return SpinUntil(Done, Limit);
  }
  static void Nap() { rl::yield(1, RL_INFO); }
};

// Runs one test (a rl::test_suite) with the search that Args name:
//   <name> exhaustive [context bound]   the context-bounded full search
//   <name> random <iterations>          the random search
// Prints the checker's verdict; returns 0 when it found nothing, 1 when it
// found a fault, 2 on bad arguments.
template <class TTest>
int Run(int Argc, char** Argv) {
  rl::test_params Params;
  const std::string Search = Argc > 1 ? Argv[1] : "exhaustive";
  if (Search == "exhaustive") {
    Params.search_type = rl::sched_bound;
    Params.context_bound = Argc > 2 ? static_cast<unsigned>(std::stoul(Argv[2])) : 2;
  } else if (Search == "random") {
    Params.search_type = rl::sched_random;
    Params.iteration_count = Argc > 2 ? std::stoull(Argv[2]) : 100000;
  } else {
    std::cerr << "usage: " << Argv[0] << " [exhaustive [bound] | random [iterations]]\n";
    return 2;
  }
  return rl::simulate<TTest>(Params) ? 0 : 1;
}

}  // namespace checked
