// SPDX-License-Identifier: MIT
#include "summation/uSumThread.h"

#include <utility>

using namespace simplethreads;

void TSumThread::StartWork() {
  TSimpleThread::StartWork();
  PostCalc();
}

void TSumThread::PostCalc() {
  PostJob([this] { CalcSum(); });
}

TSumResultEvent TSumThread::OnResult() const {
  platform::TLockGuard Guard(FResultLock);
  return FOnResult;
}

void TSumThread::SetOnResult(TSumResultEvent Handler) {
  platform::TLockGuard Guard(FResultLock);
  FOnResult = std::move(Handler);
}

void TSumThread::CalcSum() {
  FSum.store(0, std::memory_order_relaxed);
  const std::int32_t N = FCount.load();  // read once: a later change is for the next run
  if (N <= 0) {
    DoResult(TSumResult::srError);
    return;
  }
  // Unsigned arithmetic wraps by definition; the conversion back to a signed
  // value is modulo 2^32 as well. The counter is 64-bit, so that a count of
  // INT32_MAX cannot overflow it.
  const std::int32_t Pause = FTermPause.load();
  std::uint32_t Total = 0;
  for (std::int64_t I = 1; I <= N; ++I) {
    Total += static_cast<std::uint32_t>(I);
    FSum.store(static_cast<std::int32_t>(Total), std::memory_order_relaxed);
    AbortableSleep(Pause);
    if (Aborted()) {
      DoResult(TSumResult::srStopped);
      return;
    }
  }
  DoResult(TSumResult::srDone);
}

void TSumThread::DoResult(TSumResult AResult) {
  if (TSumResultEvent Handler = OnResult()) Handler(*this, AResult);
}
