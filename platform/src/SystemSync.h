// SPDX-License-Identifier: MIT
// TSystemSync: the atomics, locks, sleeps and polls that the platform's
// lock-free units (Completion.h, HandOverSlot.h) are written against.
//
// Each of those units is a class template over a type shaped like this one,
// and the platform uses it with this one. The memory-model checker under
// model/relacy/ instantiates the same templates with its own type, whose
// atomics follow every order the C++ model allows, so that what it checks is
// the code that ships, not a copy. A unit therefore reaches an atomic, a
// mutex, a sleep or a poll only through its TSync parameter. Everything here
// forwards to what the units used before they took the parameter, so the
// instantiation with TSystemSync compiles to the same code.
//
// Private to the platform's sources; a stateless type, never instantiated.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "Spin.h"
#include "WaitWord.h"

namespace simplethreads::platform::detail {

struct TSystemSync {
  template <class T>
  using TAtomic = std::atomic<T>;
  using TMutex = std::mutex;
  using TCondition = std::condition_variable;
  // A plain field that the unit's atomics order between threads. Here it is
  // the value itself; the checker's version reports a data race on it.
  template <class T>
  struct TPlain {
    T Value;
    T Get() const noexcept { return Value; }
    void Set(T V) noexcept { Value = V; }
  };

  // The wait word (WaitWord.h).
  static void WaitWhileEqual(std::atomic<std::uint32_t>& Word, std::uint32_t Value) {
    detail::WaitWhileEqual(Word, Value);
  }
  static void WakeOne(std::atomic<std::uint32_t>* Word) { detail::WakeOne(Word); }

  // Bounded polls (Spin.h).
  template <class F>
  static bool SpinUntil(F&& Done, std::chrono::nanoseconds Limit) {
    return detail::SpinUntil(Done, Limit);
  }
  // Polls Done(), giving the processor away between polls, until it holds or
  // Limit has passed; it yields with one processor too, where the thread
  // waited for may need this one. Returns Done()'s last value.
  template <class F>
  static bool YieldUntil(F&& Done, std::chrono::nanoseconds Limit) {
    return detail::YieldUntil(Done, Limit);
  }
  // A short sleep in a wait for a thread that may need this one to sleep
  // before it gets a processor (a preempted thread of lower priority).
  static void Nap() { std::this_thread::sleep_for(FillNap); }
};

}  // namespace simplethreads::platform::detail
