// SPDX-License-Identifier: MIT
// TSumThread: the summation worker.
//
// StartWork posts CalcSum, which adds 1 to Count() on the worker thread,
// pausing 5 ms after each term, and raises OnResult exactly once as its last
// act: srError at once for a count of 0 or less, srStopped when the abort flag
// is found set after a term (Sum() then holds the terms added so far), srDone
// otherwise. The total wraps modulo 2^32. A start during a run does not
// interrupt it: one more run follows (the job slot's rules).
//
// Threads: SetCount, StartWork and SetOnResult from any thread (the owner's,
// in practice); OnResult is raised on the worker thread. Sum() from any
// thread: the total of the terms added so far (the final total once OnResult
// has been raised). Lifetime as for every TSimpleThread: MakeThread and the
// handle; destroying it aborts a run in progress (srStopped) and joins.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "simplethreads/framework/uSimpleThread.h"

enum class TSumResult : std::uint8_t { srDone = 0, srError = 1, srStopped = 2 };

class TSumThread;
using TSumResultEvent = std::function<void(TSumThread& Sender, TSumResult AResult)>;

class TSumThread : public simplethreads::TSimpleThread {
 public:
  using simplethreads::TSimpleThread::TSimpleThread;

  void StartWork() override;
  void PostCalc();

  std::int32_t Count() const noexcept { return FCount.load(); }
  void SetCount(std::int32_t Value) noexcept { FCount.store(Value); }
  std::int32_t Sum() const noexcept { return FSum.load(std::memory_order_relaxed); }
  // The pause after each term: 5 ms unless changed. Tests shorten it to run
  // tens of thousands of terms quickly; set it while no run is under way.
  std::int32_t TermPause() const noexcept { return FTermPause.load(); }
  void SetTermPause(std::int32_t Milliseconds) noexcept { FTermPause.store(Milliseconds); }

  TSumResultEvent OnResult() const;
  void SetOnResult(TSumResultEvent Handler);

 protected:
  ~TSumThread() override = default;

  // The job; runs on the worker thread.
  void CalcSum();
  // Raises OnResult with this thread and AResult, if assigned.
  void DoResult(TSumResult AResult);

 private:
  // Written by the owner, read when a run begins: atomic, as a start may
  // overlap a run.
  std::atomic<std::int32_t> FCount{0};
  // Written by the worker only; atomic, so that any thread may watch a run's
  // progress. Relaxed: it orders nothing else.
  std::atomic<std::int32_t> FSum{0};
  std::atomic<std::int32_t> FTermPause{5};
  mutable simplethreads::platform::TCriticalSection FResultLock;
  TSumResultEvent FOnResult SIMPLE_GUARDED_BY(FResultLock);
};
