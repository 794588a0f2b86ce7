// TSimpleThread: a background thread with a single job slot.
//
// The thread starts with its object, waits on its own manual-reset wake event,
// and each time it is woken runs the job in its slot. An owner posts a job from
// any thread; posts that land before the thread wakes coalesce (the last one
// runs, once); a post that lands while a job runs makes the slot's job run once
// more afterwards; a post is never lost. A std::exception that escapes a job
// becomes a three-line report on OnMessage and the thread goes on serving. Any
// other exception object ends the loop and the thread (the platform keeps it as
// the thread's FatalException). AbortableSleep and the abort flag let a long job
// end early.
//
// Lifetime: made with platform::MakeThread<T>(AInitCOM) and destroyed by
// resetting the handle it returns. Destruction stops the thread in this order:
// abort flag, terminate flag, wake, join; so a running job sees the abort
// within one pause slice, no new job starts, and the thread has ended before
// any field is released. Abort and terminate are never cleared: an object
// serves one thread lifetime, and a job posted after the stop never runs.
//
// Threads: PostJob, Wake, RequestAbort, StopThread, StartWork and the property
// accessors may be called from any thread, except StopThread and destruction
// from the worker itself (the join would wait for its own end). The hooks,
// DoMessage, ReportException and AbortableSleep run on the worker thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "simplethreads/framework/Export.h"
#include "simplethreads/framework/uEvents.h"
#include "simplethreads/platform/Event.h"
#include "simplethreads/platform/Lock.h"
#include "simplethreads/platform/Text.h"
#include "simplethreads/platform/Thread.h"

namespace simplethreads {

class SIMPLETHREADS_FRAMEWORK_API TSimpleThread : public platform::TThread {
 public:
  explicit TSimpleThread(bool AInitCOM);

  // Stores AJob in the slot, then wakes the thread.
  void PostJob(TJobEvent AJob);
  // Sets the wake event unless it is already signalled.
  void Wake();
  // Sets the abort flag. Never cleared.
  void RequestAbort() noexcept { FAborted.store(true); }
  bool Aborted() const noexcept { return FAborted.load(); }
  // Abort, terminate, wake, join. Not from the worker thread.
  void StopThread();
  // Tells a descendant to begin its work; empty here.
  virtual void StartWork() {}

  // Receiver of exception reports; raised on the worker thread.
  TMessageEvent OnMessage() const;
  void SetOnMessage(TMessageEvent Handler);
  std::int32_t TagID() const noexcept { return FTagID.load(); }
  void SetTagID(std::int32_t Value) noexcept { FTagID.store(Value); }

 protected:
  ~TSimpleThread() override = default;

  // Called once on the worker, before the first wait.
  virtual void DoBeforeLoop() {}
  // Called once on the worker, after the loop has ended normally.
  virtual void DoAfterLoop() {}
  // Called on the worker after the report of E has been raised.
  virtual void DoException(const platform::Exception& E) { (void)E; }

  // Raises OnMessage with Msg on the calling thread, if assigned.
  void DoMessage(const std::string& Msg);
  // Raises the report of E ("ClassName:", "TagID:", "ErrMsg:" lines, each
  // ended by CR LF), then calls DoException(E).
  void ReportException(const platform::Exception& E);
  // Pauses for AMilliseconds or until the abort flag is set, whichever comes
  // first; the flag is looked at every 50 ms at the most. Returns at once for
  // 0 or a negative time, or once aborted. A pause under one slice lasts at
  // least its time; a longer one is measured on the tick counter, so it may
  // end up to one tick of the counter early.
  void AbortableSleep(std::int32_t AMilliseconds);

  // Stops the thread before any field of the chain is destroyed.
  void BeforeDestruction() override;

 private:
  void Execute() final;
  void RunLoop();

  platform::TEvent FEvent{platform::TEventState::NotSignaled};
  const bool FInitCOM;
  // Guards the job slot (the job posted last) and OnMessage: held only to copy
  // one of them, so that a post and the worker's read never tear it.
  mutable platform::TCriticalSection FSlotLock;
  TJobEvent FJob SIMPLE_GUARDED_BY(FSlotLock);
  std::atomic<bool> FAborted{false};
  TMessageEvent FOnMessage SIMPLE_GUARDED_BY(FSlotLock);
  std::atomic<std::int32_t> FTagID{0};
};

}  // namespace simplethreads
