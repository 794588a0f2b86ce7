// SPDX-License-Identifier: MIT
/// \class simplethreads::TSimpleThread
/// A background thread with a single job slot.
///
/// The thread starts with its object, waits on its own manual-reset wake event,
/// and each time it is woken runs the job in its slot. An owner posts a job from
/// any thread; posts that land before the thread wakes coalesce (the last one
/// runs, once); a post that lands while a job runs makes the slot's job run once
/// more afterwards; a post is never lost. A std::exception that escapes a job,
/// or the worker's copy of it as it takes the job from the slot, becomes a
/// three-line report on OnMessage and the thread goes on serving. Any
/// other exception object ends the loop and the thread (the platform keeps it as
/// the thread's FatalException). AbortableSleep and the abort flag let a long job
/// end early.
///
/// A job may also be posted as a cancellable job, which receives a TJobControl:
/// CancelJob ends the job running now and nothing else, so an owner may cancel
/// one job after another while the thread goes on serving. The abort flag, in
/// contrast, stops the thread for good.
///
/// \par Lifetime
/// Made with platform::MakeThread<T>(AInitCOM) and destroyed by resetting the
/// handle it returns. Destruction stops the thread in this order: abort flag,
/// terminate flag, wake, join; so a running job sees the abort within one pause
/// slice, no new job starts, and the thread has ended before any field is
/// released. Abort and terminate are never cleared: an object serves one thread
/// lifetime, and a job posted after the stop never runs.
///
/// \par Threads
/// PostJob, CancelJob, Wake, RequestAbort, StopThread, StartWork and the property
/// accessors may be called from any thread, except StopThread and destruction
/// from the worker itself (the join would wait for its own end). The hooks,
/// DoMessage, ReportException and AbortableSleep run on the worker thread.
///
/// \par Example
/// A cancellable job, cancelled while the thread goes on serving:
/// \snippet SimpleThread.cpp cancellable job
/// and the thread stopped by its owner:
/// \snippet SimpleThread.cpp stop
#pragma once

#include "simplethreads/platform/Cxx20.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "simplethreads/framework/Export.h"
#include "simplethreads/framework/uEvents.h"
#include "simplethreads/platform/Event.h"
#include "simplethreads/platform/Lock.h"
#include "simplethreads/platform/Text.h"
#include "simplethreads/platform/Thread.h"

namespace simplethreads {

class TSimpleThread;

/// What a cancellable job is told about its own run: whether it has been
/// cancelled, and a pause that a cancel ends.
///
/// \par Guarantees
///   - Cancelled() is false when the job starts, unless the thread is being
///     stopped; it turns true once CancelJob is called while this job runs
///     (from the moment the worker takes it from the slot until it returns),
///     or once the thread's abort flag is set (RequestAbort, StopThread,
///     destruction), and then stays true for the rest of the run. A cancel
///     made before the job was taken from the slot, or after it returned, never
///     makes it true: each run has a control of its own.
///   - Sleep(Milliseconds) pauses for Milliseconds, never less, unless
///     Cancelled() is or turns true: then it returns within one 50 ms slice.
///     It returns at once for 0 or a negative time, or once cancelled.
///
/// \par Memory ordering
/// What a thread wrote before its CancelJob is visible to the
/// job once Cancelled() has returned true because of that cancel.
///
/// \par Threads
/// The worker makes one control for each run of a cancellable job and
/// passes it to the job. Cancelled() may be called from any thread while the
/// job runs; Sleep only from the job itself, on the worker thread.
///
/// \par Lifetime
/// Owned by the worker, valid until the job returns; the job must not
/// keep a pointer or reference to it beyond that. It may not be copied.
class SIMPLETHREADS_FRAMEWORK_API TJobControl {
 public:
  TJobControl(const TJobControl&) = delete;
  TJobControl& operator=(const TJobControl&) = delete;

  /// Whether this run has been cancelled or the thread is being stopped.
  bool Cancelled() const noexcept;
  /// The pause that a cancel or a stop ends within one slice.
  void Sleep(std::int32_t Milliseconds);

 private:
  friend class TSimpleThread;
  TJobControl(TSimpleThread& Thread, std::uint64_t Run) noexcept : FThread(Thread), FRun(Run) {}

  TSimpleThread& FThread;
  const std::uint64_t FRun;  // the run this control answers for
};

/// A job that receives the control of its own run.
using TCancellableJob = std::function<void(TJobControl& Control)>;

class SIMPLETHREADS_FRAMEWORK_API TSimpleThread : public platform::TThread {
 public:
  /// For platform::MakeThread. With AInitCOM the worker initialises COM for its lifetime
  /// (Windows; nothing elsewhere).
  explicit TSimpleThread(bool AInitCOM);

  /// Stores AJob in the slot, then wakes the thread. The job it replaces is
  /// destroyed after the slot's lock has been left, so what a job captures may
  /// call this object from its destructor (cancel, post, set the receiver).
  void PostJob(TJobEvent AJob);
  /// The same for a cancellable job: the slot holds one job of either kind,
  /// the one posted last, and posts of both kinds coalesce alike. Each run of
  /// AJob receives a TJobControl of its own.
  void PostJob(TCancellableJob AJob);
  /// Cancels the job that is running now, if it is a cancellable one: its
  /// control's Cancelled() turns true and its Sleep returns within a slice. The
  /// thread goes on serving; a job still waiting in the slot, posted before or
  /// after the cancel, is not cancelled, and a cancel while no job runs affects
  /// no later job. Touches neither the slot nor the wake event, so it never
  /// loses or delays a post. A cancel racing with the start of a job is
  /// ordered against the worker's take of it from the slot: a cancel ordered
  /// before the take names the run before (which has ended, so it has no
  /// effect), one ordered after cancels the job just taken.
  void CancelJob();
  /// Sets the wake event unless it is already signalled.
  void Wake();
  /// Sets the abort flag. Never cleared.
  void RequestAbort() noexcept { FAborted.store(true); }
  /// Whether the abort flag is set (RequestAbort, or the thread is stopping).
  bool Aborted() const noexcept { return FAborted.load(); }
  /// Abort, terminate, wake, join. Not from the worker thread.
  void StopThread();
  /// Tells a descendant to begin its work; empty here.
  virtual void StartWork() {}

  /// Receiver of exception reports; raised on the worker thread.
  TMessageEvent OnMessage() const;
  /// Sets the receiver of exception reports; an empty one drops them. The
  /// receiver it replaces is destroyed outside the slot's lock, as in PostJob.
  void SetOnMessage(TMessageEvent Handler);
  /// The number the exception report shows on its "TagID:" line.
  std::int32_t TagID() const noexcept { return FTagID.load(); }
  /// Sets the number of the "TagID:" line.
  void SetTagID(std::int32_t Value) noexcept { FTagID.store(Value); }

 protected:
  ~TSimpleThread() override = default;

  /// Called once on the worker, before the first wait.
  virtual void DoBeforeLoop() {}
  /// Called once on the worker, after the loop has ended normally.
  virtual void DoAfterLoop() {}
  /// Called on the worker after the report of E has been raised.
  virtual void DoException(const platform::Exception& E) { (void)E; }

  /// Raises OnMessage with Msg on the calling thread, if assigned.
  void DoMessage(const std::string& Msg);
  /// Raises the report of E ("ClassName:", "TagID:", "ErrMsg:" lines, each
  /// ended by CR LF), then calls DoException(E).
  void ReportException(const platform::Exception& E);
  /// Pauses for AMilliseconds or until the abort flag is set, whichever comes
  /// first; the flag is looked at every 50 ms at the most. Returns at once for
  /// 0 or a negative time, or once aborted. A pause under one slice lasts at
  /// least its time; a longer one is measured on the tick counter, so it may
  /// end up to one tick of the counter early.
  void AbortableSleep(std::int32_t AMilliseconds);

  /// Stops the thread before any field of the chain is destroyed.
  void BeforeDestruction() override;

 private:
  friend class TJobControl;

  void Execute() final;
  void RunLoop();
  // The pause behind AbortableSleep (Control null: ends on the abort flag, and
  // may end up to one tick early) and TJobControl::Sleep (ends once Control is
  // cancelled, and never early).
  void Pause(std::int32_t AMilliseconds, const TJobControl* Control);

  platform::TEvent FEvent{platform::TEventState::NotSignaled};
  const bool FInitCOM;
  // Guards the job slot (the job posted last), the run counter and OnMessage:
  // held only to copy one of them, so that a post and the worker's read never
  // tear it, and so that the worker's take of a job and a cancel happen in one
  // order.
  mutable platform::TCriticalSection FSlotLock;
  // The slot: at most one of the two holds a job, the one posted last.
  TJobEvent FJob SIMPLE_GUARDED_BY(FSlotLock);
  TCancellableJob FCancellableJob SIMPLE_GUARDED_BY(FSlotLock);
  // The number of the run taken from the slot last, raised by the worker in
  // the same locked step as it takes the job, 0 before the first. A cancel
  // names the run that is under way (or the one that has ended, which no
  // control answers for any more).
  std::uint64_t FRun SIMPLE_GUARDED_BY(FSlotLock) = 0;
  // The run cancelled last, 0 for none. Stored under FSlotLock with the value
  // of FRun, so it only grows; read without the lock by Cancelled(). Release
  // store, acquire load: a job that sees its cancel sees what the canceller
  // wrote before it.
  std::atomic<std::uint64_t> FCancelledRun{0};
  std::atomic<bool> FAborted{false};
  TMessageEvent FOnMessage SIMPLE_GUARDED_BY(FSlotLock);
  std::atomic<std::int32_t> FTagID{0};
};

}  // namespace simplethreads
