// SPDX-License-Identifier: MIT
// The job slot and its wake event: a copy of TSimpleThread::PostJob, Wake and
// RunLoop (framework/src/uSimpleThread.cpp; no terminate, cancel or abort
// here) and of TEvent on the wait word (platform/src/generic/Event.cpp:
// WaitFor, SetEvent, ResetEvent), with the checker's mutex for FSlotLock (the
// lock word is checked on its own, lock.cpp). When that code changes, change
// this copy too.
//
// Two posters each write a job's data and post the job; the worker waits,
// resets the event, reads the slot under the lock and runs the job there,
// reading its data, until it has run the job posted last. Checked: the newest job
// always runs (a lost post leaves the worker asleep for ever: a deadlock), and
// a job's data written before its post is seen by the run (no data race).
#include "Checked.h"

namespace {

enum TWaitResult { wrSignaled, wrTimeout };
constexpr std::uint32_t INFINITE_WAIT = 0xFFFFFFFF;

class TEvent {
 public:
  TWaitResult WaitFor(std::uint32_t TimeoutMs) {
    if (FState.load(std::memory_order_acquire) == Signaled) return wrSignaled;
    if (TimeoutMs == 0) return wrTimeout;
    for (;;) {
      std::uint32_t State = FState.load(std::memory_order_acquire);
      if (State == Signaled) return wrSignaled;
      if (State == Clear && !FState.compare_exchange_weak(State, Waiting, std::memory_order_acquire,
                                                          std::memory_order_acquire)) {
        continue;
      }
      checked::TWaitTable::WaitWhileEqual(FState, Waiting);
    }
  }
  void SetEvent() {
#ifdef MUTANT_SET_NO_WAKE
    FState.exchange(Signaled, std::memory_order_acq_rel);
#else
    if (FState.exchange(Signaled, std::memory_order_acq_rel) == Waiting) {
      checked::TWaitTable::WakeAll(&FState);
    }
#endif
  }
  void ResetEvent() {
    std::uint32_t Expected = Signaled;
    FState.compare_exchange_strong(Expected, Clear, std::memory_order_acq_rel,
                                   std::memory_order_relaxed);
  }

 private:
  static constexpr std::uint32_t Clear = 0;
  static constexpr std::uint32_t Signaled = 1;
  static constexpr std::uint32_t Waiting = 2;
  checked::TAtomic<std::uint32_t> FState{Clear};
};

constexpr int Posters = 2;

struct TJobSlotTest : rl::test_suite<TJobSlotTest, Posters + 1> {
  checked::TWaitScope Table;
  TEvent FEvent;
  checked::TMutex FSlotLock;
#ifdef MUTANT_SLOT_UNLOCKED
  // The slot without its lock, published by release and read by acquire:
  // the post's store and its look at the event, and the worker's reset and
  // its read of the slot, are each ordered only one way.
  checked::TAtomic<int> FJob{0};
#else
  checked::TChecked<int> FJob{0};  // the job's number, 0 for none; under FSlotLock
#endif
  checked::TChecked<int> Data[Posters + 1];
  // No code: the job stored last and how many posts have stored theirs, set
  // in the same step as the store (plain variables, never stale).
  int Last = 0;
  int Stored = 0;

  void Wake() {
    if (FEvent.WaitFor(0) != wrSignaled) FEvent.SetEvent();
  }

  void PostJob(int Job) {
#ifdef MUTANT_SLOT_UNLOCKED
    FJob.store(Job, std::memory_order_release);
    Last = Job;
    ++Stored;
#else
    {
      std::lock_guard<checked::TMutex> Guard(FSlotLock);
      FJob.Set(Job);
      Last = Job;
      ++Stored;
    }
#endif
    Wake();
  }

  // Also says whether the job read is the last one posted, all posts made.
  int ReadSlot(bool& Newest) {
#ifdef MUTANT_SLOT_UNLOCKED
    const int Job = FJob.load(std::memory_order_acquire);
#else
    std::lock_guard<checked::TMutex> Guard(FSlotLock);
    const int Job = FJob.Get();
#endif
    Newest = Stored == Posters && Job == Last;
    return Job;
  }

  void thread(unsigned Index) {
    if (Index < Posters) {
      const int Job = static_cast<int>(Index) + 1;
      Data[Job].Set(Job * 10);
      PostJob(Job);
      return;
    }
    for (bool Newest = false; !Newest;) {
      FEvent.WaitFor(INFINITE_WAIT);
#ifdef MUTANT_RESET_AFTER_READ
      const int Job = ReadSlot(Newest);
      FEvent.ResetEvent();
#else
      FEvent.ResetEvent();
      const int Job = ReadSlot(Newest);
#endif
      if (Job != 0) RL_ASSERT(Data[Job].Get() == Job * 10);
    }
  }
};

}  // namespace

int main(int Argc, char** Argv) { return checked::Run<TJobSlotTest>(Argc, Argv); }
