// SPDX-License-Identifier: MIT
#include "simplethreads/testing/uTestLoop.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <utility>

#include "simplethreads/platform/Event.h"
#include "simplethreads/platform/MainThread.h"

namespace simplethreads {

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// The longest sleep between two looks at a Done condition: a condition that
// another thread makes true, with no call for the main thread, is seen
// within it.
constexpr milliseconds LookEvery{5};
// How long the destruction runs calls before it gives up on idle.
constexpr milliseconds FlushBound{10000};

// The dispatcher now, or null.
TSimpleUI* CurrentDispatcher() { return SimpleUI.load(std::memory_order_acquire); }

// Timeout from now, saturated: a bound too far to add to the clock (as
// milliseconds::max(), "no bound") is the clock's end.
steady_clock::time_point DeadlineAfter(milliseconds Timeout) {
  const auto Now = steady_clock::now();
  if (Timeout >= std::chrono::duration_cast<milliseconds>(steady_clock::time_point::max() - Now))
    return steady_clock::time_point::max();
  return Now + Timeout;
}

// The time left until Deadline, rounded up to whole milliseconds (none if past).
milliseconds Left(steady_clock::time_point Deadline) {
  const auto Now = steady_clock::now();
  if (Now >= Deadline) return milliseconds::zero();
  return std::chrono::ceil<milliseconds>(Deadline - Now);
}

}  // namespace

struct TTestLoop::TWake {
  // Set by the wake hook (on the threads that queue calls, and on the main
  // thread; see platform/MainThread.h) and by the release of a barrier item (the dispatcher
  // thread); reset and waited on by the loop's thread. The event is its own guard.
  platform::TEvent Event;
};

TTestLoop::TTestLoop() : FWake(std::make_shared<TWake>()) {
  if (!platform::HasMainThread()) {
    platform::SetMainThread();
    FOwnsMainThread = true;
  } else if (!platform::IsMainThread()) {
    throw std::logic_error("TTestLoop: another thread is the main thread");
  }
  platform::InstallMainThreadWakeHook(this, [Wake = FWake] { Wake->Event.SetEvent(); });
  try {
    if (!CurrentDispatcher()) FScope.emplace();
  } catch (...) {
    platform::RemoveMainThreadWakeHook(this);
    if (FOwnsMainThread) platform::ClearMainThread();
    throw;
  }
}

TTestLoop::~TTestLoop() {
  try {
    RunUntilIdle(FlushBound);
  } catch (...) {
    // A call's failure belongs to the test that ran it; the loop still undoes
    // what it did.
  }
  FScope.reset();  // joins its dispatcher, pumping; releases what is left
  platform::RemoveMainThreadWakeHook(this);
  if (FOwnsMainThread) platform::ClearMainThread();
}

TSimpleUI& TTestLoop::Dispatcher() const {
  if (FScope) return FScope->Dispatcher();
  TSimpleUI* Current = CurrentDispatcher();
  if (!Current) throw std::logic_error("TTestLoop: the dispatcher is gone");
  return *Current;
}

std::size_t TTestLoop::RunPending() {
  const std::size_t Before = platform::MainThreadCallsRun();
  // What is queued now: the calls, and the items the dispatcher will hand over
  // as calls one after the other (the one it is delivering is a queued call,
  // or one on its way that the pass polls for).
  const std::size_t Queued =
      platform::QueuedMainThreadCalls() + (CurrentDispatcher() ? TSimpleUI::Queued() : 0);
  // Each pass runs what it finds and returns without waiting; another pass
  // follows while passes find calls and fewer than Queued have run, so that a
  // caller that never stops cannot keep the loop here.
  while (platform::CheckSynchronize(0) && platform::MainThreadCallsRun() - Before < Queued) {
  }
  return platform::MainThreadCallsRun() - Before;
}

void TTestLoop::Sleep(milliseconds Ms) {
  FWake->Event.WaitFor(static_cast<std::uint32_t>(std::max<milliseconds::rep>(Ms.count(), 0)));
}

bool TTestLoop::RunUntil(const std::function<bool()>& Done, milliseconds Timeout) {
  const auto Deadline = DeadlineAfter(Timeout);
  for (;;) {
    // Reset before running: a call queued from here on sets it again, and the
    // sleep below returns at once for it.
    FWake->Event.ResetEvent();
    RunPending();
    if (Done()) return true;
    const milliseconds Rest = Left(Deadline);
    if (Rest == milliseconds::zero()) return false;
    Sleep(std::min(Rest, LookEvery));
  }
}

bool TTestLoop::RunUntilIdle(milliseconds Timeout) {
  const auto Deadline = DeadlineAfter(Timeout);
  for (;;) {
    // A barrier item: its release runs once every item before it, the one
    // under delivery included, has been delivered and released.
    auto Released = std::make_shared<std::atomic<bool>>(CurrentDispatcher() == nullptr);
    if (!Released->load()) {
      TSimpleUI::Post(nullptr, nullptr, [Released, Wake = FWake](void*) {
        Released->store(true);
        Wake->Event.SetEvent();
      });
    }
    // A dispatcher whose thread has ended delivers nothing more: what it
    // still holds is released only when it is destroyed, so it is never idle.
    TSimpleUI* const Current = CurrentDispatcher();
    const auto Ended = [Current] { return Current && Current->Finished(); };
    if (!RunUntil([&] { return Released->load() || Ended(); }, Left(Deadline))) return false;
    if (!Released->load()) return false;
    const bool Idle = platform::QueuedMainThreadCalls() == 0 &&
                      (!CurrentDispatcher() || TSimpleUI::Queued() == 0);
    if (Idle) return true;
    if (Left(Deadline) == milliseconds::zero()) return false;
  }
}

}  // namespace simplethreads
