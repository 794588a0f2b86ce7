// SPDX-License-Identifier: MIT
#include "simplethreads/framework/uSimpleThread.h"

#include <utility>

#include "simplethreads/platform/Kernel.h"

namespace simplethreads {

TSimpleThread::TSimpleThread(bool AInitCOM) : FInitCOM(AInitCOM) {}

// Modelled by model/slot.pml, process Poster; dispatcher.pml, inline kick(); copied by
// model/relacy/jobslot.cpp (PostJob): change all four.
// The jobs that a post replaces are swapped out of the slot under the lock
// and destroyed after it has been left: destroying a job destroys what it
// captured, which may call back into this object (a handle that cancels its
// job when dropped, a destructor that posts), and the lock is not recursive.
void TSimpleThread::PostJob(TJobEvent AJob) {
  TCancellableJob Replaced;
  {
    platform::TLockGuard Guard(FSlotLock);
    FJob.swap(AJob);  // AJob now holds the replaced job
    FCancellableJob.swap(Replaced);
  }
  Wake();
}  // the replaced jobs are destroyed here, outside the lock

// Modelled by model/slot.pml, process Poster: change both.
void TSimpleThread::PostJob(TCancellableJob AJob) {
  TJobEvent Replaced;
  {
    platform::TLockGuard Guard(FSlotLock);
    FCancellableJob.swap(AJob);  // AJob now holds the replaced job
    FJob.swap(Replaced);
  }
  Wake();
}  // the replaced jobs are destroyed here, outside the lock

// Modelled by model/slot.pml, process Canceller: change both.
void TSimpleThread::CancelJob() {
  // Under the lock, FRun is the run under way or the one that ended last, and
  // no other cancel stores a smaller one in between: FCancelledRun only grows,
  // so a later cancel is never undone by an earlier one.
  platform::TLockGuard Guard(FSlotLock);
  FCancelledRun.store(FRun, std::memory_order_release);
}

bool TJobControl::Cancelled() const noexcept {
  return FThread.Aborted() || FThread.FCancelledRun.load(std::memory_order_acquire) == FRun;
}

void TJobControl::Sleep(std::int32_t Milliseconds) { FThread.Pause(Milliseconds, this); }

// Modelled by model/slot.pml and dispatcher.pml, both as inline wake(); copied by
// model/relacy/jobslot.cpp: change all four.
void TSimpleThread::Wake() {
  if (FEvent.WaitFor(0) != platform::TWaitResult::wrSignaled) FEvent.SetEvent();
}

// Modelled by model/slot.pml, process Stopper; dispatcher.pml, process Main: change all three.
void TSimpleThread::StopThread() {
  RequestAbort();  // a job pausing in AbortableSleep or polling Aborted ends early
  Terminate();     // the loop ends after the current job
  Wake();          // a thread blocked in its wait is released
  WaitFor();       // on the main thread, runs synchronised calls meanwhile
}

TMessageEvent TSimpleThread::OnMessage() const {
  platform::TLockGuard Guard(FSlotLock);
  return FOnMessage;
}

void TSimpleThread::SetOnMessage(TMessageEvent Handler) {
  // As in PostJob: the replaced receiver is destroyed outside the lock.
  platform::TLockGuard Guard(FSlotLock);
  FOnMessage.swap(Handler);
}

void TSimpleThread::DoMessage(const std::string& Msg) {
  if (TMessageEvent Handler = OnMessage()) Handler(Msg);
}

void TSimpleThread::ReportException(const platform::Exception& E) {
  DoMessage("ClassName:" + platform::ClassName(*this) + "\r\n" +
            "TagID:" + platform::IntToStr(TagID()) + "\r\n" +
            "ErrMsg:" + platform::ExceptionMessage(E) + "\r\n");
  DoException(E);
}

void TSimpleThread::AbortableSleep(std::int32_t AMilliseconds) { Pause(AMilliseconds, nullptr); }

void TSimpleThread::Pause(std::int32_t AMilliseconds, const TJobControl* Control) {
  // A tick-counter reading lies up to one tick (1 ms) behind the time it was
  // taken, so Tick - StartTick can run up to one tick ahead of the time
  // paused. A job's pause promises never to be short: it asks one tick more
  // of the counter once the counter has moved.
  const std::int64_t Margin = Control ? 1 : 0;
  const std::uint32_t StartTick = platform::GetTickCount();
  // The counter is read once per slice, after it: the first slice measures
  // from the reading that started the pause. Reading it again before the first
  // slice would let a tick that passes between the two readings count as a
  // whole millisecond already paused, and cut a short pause by up to a tick.
  std::uint32_t Tick = StartTick;
  while (Control ? !Control->Cancelled() : !Aborted()) {
    // Unsigned subtraction: a wrap of the tick counter is harmless.
    const std::uint32_t Elapsed = Tick - StartTick;
    // Signed 32-bit difference, computed without overflow.
    const std::int64_t Remaining =
        std::int64_t{AMilliseconds} - std::int64_t{Elapsed} + (Elapsed > 0 ? Margin : 0);
    if (Remaining <= 0) return;
    platform::Sleep(Remaining < 50 ? static_cast<std::uint32_t>(Remaining) : 50u);
    Tick = platform::GetTickCount();
  }
}

void TSimpleThread::BeforeDestruction() {
  platform::TThread::BeforeDestruction();
  StopThread();
}

void TSimpleThread::Execute() {
  if (!FInitCOM) {
    RunLoop();
    return;
  }
  // COM is undone on every path out of the loop, and only if it was set up:
  // undoing a failed initialisation would unbalance COM on this thread.
  struct TComScope {
    const bool Initialised = platform::Succeeded(platform::CoInitialize());
    ~TComScope() {
      if (Initialised) platform::CoUninitialize();
    }
  } Com;
  RunLoop();
}

// Modelled by model/slot.pml, process Worker; dispatcher.pml, process Dispatcher; copied
// (without terminate or cancel) by model/relacy/jobslot.cpp: change all four.
void TSimpleThread::RunLoop() {
  DoBeforeLoop();
  do {
    FEvent.WaitFor(platform::INFINITE_WAIT);
    // Reset before reading the slot: a post that lands after this sets the
    // event again, so it is never lost.
    FEvent.ResetEvent();
    if (Terminated()) continue;
    try {
      // The job is copied inside the try: a copy that throws (a capture's
      // copy running out of memory) is reported like a failing job, and the
      // thread serves on. The copies are destroyed inside it too, outside the
      // lock.
      TJobEvent Job;
      TCancellableJob CancellableJob;
      std::uint64_t Run = 0;
      {
        // One step with the read: the job taken here is the one a cancel from
        // now on hits, and a cancel made before this lock was taken named an
        // earlier run.
        platform::TLockGuard Guard(FSlotLock);
        Job = FJob;
        CancellableJob = FCancellableJob;
        Run = ++FRun;
      }
      if (Job) {
        Job();
      } else if (CancellableJob) {
        TJobControl Control(*this, Run);
        CancellableJob(Control);
      }
    } catch (const platform::Exception& E) {
      // An exception raised while reporting is not caught here: it ends the
      // loop like any other exception object.
      ReportException(E);
    }
  } while (!Terminated());
  DoAfterLoop();
}

}  // namespace simplethreads
