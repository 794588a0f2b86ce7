// SPDX-License-Identifier: MIT
/// \file
/// Background work in one call: RunTask runs a work on a worker and hands its
/// result, its failure, its cancellation and its progress to an owner on the
/// main thread.
///
/// \par Guarantees
///   - No task is lost: tasks given to one worker run one after another in the
///     order given (RunTask calls ordered by their calls on one thread, or by
///     the library's lock across threads). A queue of tasks stands in front
///     of the worker's job slot, which holds one job of the library's that
///     takes the next task at each run, so the slot's coalescing drops none.
///   - Exactly one ending per task reaches the main thread: its result, its
///     failure (an exception of any type escaping the work; one that is not a
///     std::exception is reported with a message saying so) or its
///     cancellation (a cancel from the handle, the owner's destruction, or
///     the worker's stop). A cancel requested before the work returned makes
///     the ending a cancellation, whatever the work returned or threw. No
///     ending runs once the owner is gone. A handler attached after the task
///     has ended still runs, once, through the dispatcher.
///   - Progress coalesces: at most one progress delivery per task is queued
///     at a time, it carries the latest value, and deliveries are at least a
///     millisecond apart; the last value reported before the work returned is
///     delivered before the ending. A delivery that finds no value newer than
///     the one the handler was last given does not run it (a delivery posted
///     while the one before it was reading may find none). The same holds for
///     progress of any movable type P, reported through a TProgressContext<P>.
///   - Cancel turns the work's Cancelled() true (through the worker's job
///     control) and ends its Sleep within a slice; a task cancelled before it
///     started never runs its work, and its cancellation is delivered at
///     once. The worker goes on serving the next task.
///   - A handle may be dropped: the task runs to its ending all the same.
///
/// \par Jobs posted directly to a worker that runs tasks
/// The worker's slot holds one job, the one posted last. A PostJob to a
/// worker with tasks queued replaces the job that serves them; the library
/// sees that, and ends every task then queued with a failure carrying a
/// std::logic_error that says so, so that none waits unnoticed. A task given
/// to the worker later is served again (and its post may in turn coalesce
/// with a job posted directly and not yet taken, as any two posts do). Give a
/// worker that runs tasks its other jobs as tasks.
///
/// \par Threads
/// RunTask, Cancel and Wait may be called from any thread (a Wait on the
/// main thread holds up its deliveries meanwhile); the handlers are attached
/// on the main thread and run there. The work runs on the worker and must not
/// touch the owner or anything only the main thread may use: it owns its own
/// data (captured by value) and hands results back by returning them.
///
/// \par Lifetime
/// A task's state is shared by its handle, its queue, the worker's run and
/// its deliveries, and lives as long as the longest of them. The worker must
/// outlive the RunTask call; a worker destroyed with tasks queued cancels
/// them. SimpleUI must exist while tasks are delivered: without it the
/// deliveries are dropped (Wait still sees the ending).
///
/// \par Memory ordering
/// The work's result and failure are written on the worker before the ending
/// is posted and before its status is stored, so the dispatcher's post (and
/// the status, which Wait reads before it sleeps on the task's event) make
/// them visible to the ending's handlers (and to the waiter). The
/// progress value and the pending flag are sequentially consistent: a Report
/// that stores a value and then sees a delivery pending knows that delivery's
/// read of the value comes after its store (the delivery clears the flag
/// before it reads), so the latest value is never skipped. A progress value
/// that is not carried in the word itself is moved into the task's slot under
/// the slot's lock before its number is stored in the word; a delivery takes
/// it under that lock after reading the number, so it takes that value or a
/// newer one.
#pragma once

#include "simplethreads/platform/Cxx20.h"

#include <array>
#include <atomic>
#include <bit>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "simplethreads/framework/uSimpleThread.h"
#include "simplethreads/platform/Event.h"
#include "simplethreads/platform/Lock.h"
#include "simplethreads/platform/ThreadAnnotations.h"
#include "simplethreads/tasks/Export.h"
#include "simplethreads/tasks/uTaskOwner.h"

namespace simplethreads {

/// How a task has ended, or that it has not yet.
enum class TTaskStatus { Running, Succeeded, Failed, Cancelled };

/// A task's failure: the escaping exception's message, and the exception
/// itself for a handler that rethrows it.
struct TTaskFailure {
  /// The exception's what(), or a sentence saying it was not a std::exception.
  std::string Message;
  /// The exception itself.
  std::exception_ptr Exception;
};

/// Thrown by TTask::Result for a task that was cancelled, and into a
/// coroutine that awaits a cancelled one.
class SIMPLETHREADS_TASKS_API ETaskCancelled : public std::runtime_error {
 public:
  ETaskCancelled();
};

template <class P>
class TProgressContext;

namespace detail {
class TTaskCore;
class TTaskQueue;
// Guards every task queue, the registry of workers' queues and each task's
// place in its queue.
SIMPLETHREADS_TASKS_API platform::TCriticalSection& TasksLock();
}  // namespace detail

/// What a task's work is told: whether it has been cancelled, a pause that a
/// cancel ends, and where to report progress (a 64-bit integer; a work that
/// takes a TProgressContext<P>& instead reports values of type P). Worker
/// thread, during the work only (it may not be kept).
class SIMPLETHREADS_TASKS_API TTaskContext {
 public:
  TTaskContext(const TTaskContext&) = delete;
  TTaskContext& operator=(const TTaskContext&) = delete;

  /// Whether the task has been cancelled (its handle, its owner's
  /// destruction) or the worker is being stopped.
  bool Cancelled() const noexcept;
  /// Pauses for Milliseconds; a cancel ends it within one 50 ms slice.
  void Sleep(std::int32_t Milliseconds);
  /// Stores Progress as the task's latest; a delivery to the main thread
  /// follows unless one is pending already (which then carries it).
  inline void Report(std::int64_t Progress);

 private:
  friend class detail::TTaskCore;
  template <class P>
  friend class TProgressContext;
  TTaskContext(TJobControl& Control, detail::TTaskCore& Core) noexcept
      : FControl(Control), FCore(Core) {}

  TJobControl& FControl;
  detail::TTaskCore& FCore;
};

namespace detail {

// The part of a task that does not depend on its result's type.
//
// Threads: Execute on the worker; the Attach and Deliver members on the main
// thread; Cancel, Wait and Status on any thread.
class SIMPLETHREADS_TASKS_API TTaskCore : public std::enable_shared_from_this<TTaskCore> {
 public:
  explicit TTaskCore(std::shared_ptr<TOwnerState> Owner);
  virtual ~TTaskCore();
  TTaskCore(const TTaskCore&) = delete;
  TTaskCore& operator=(const TTaskCore&) = delete;

  // Any thread. Ends a queued task with its cancellation at once; cancels a
  // running one through the worker's job control; nothing once ended.
  void Cancel() SIMPLE_EXCLUDES(TasksLock());
  // The same under the lock: adds the task to Ending if the caller is to end
  // it (cancelled, after leaving the lock).
  void CancelLocked(std::vector<std::shared_ptr<TTaskCore>>& Ending) SIMPLE_REQUIRES(TasksLock());
  // Any thread: waits up to Bound for the ending (not for its delivery).
  bool Wait(std::chrono::milliseconds Bound);
  // Any thread: the ending, once Wait has returned true (Running before).
  TTaskStatus Status() const noexcept { return FStatus.load(std::memory_order_acquire); }
  // After a true Wait (or in an ending's handler): the failure, if failed.
  const TTaskFailure& Failure() const noexcept { return FFailure; }

  // Main thread: set the handlers. One attached after the ending was
  // delivered is run by a delivery of its own.
  void AttachFailed(std::function<void(const TTaskFailure&)> Handler);
  void AttachCancelled(std::function<void()> Handler);
  void AttachProgress(std::function<void(std::int64_t)> Handler);

  // Worker: the slow half of Report, when no delivery is pending.
  void ReportSlow();
  // Worker (or whoever ends a task that never ran): records the ending,
  // wakes Wait and posts the ending's delivery. Only the one who set Done
  // (under TasksLock) calls it, once.
  void End(TTaskStatus Status) noexcept;
  // As End, for a failure with Message and Exception.
  void Fail(std::string Message, std::exception_ptr Exception) noexcept;

  // Worker, from the queue's job: runs the work and says how it ended (a
  // cancel requested before it returned makes that Cancelled). Posts the
  // progress held back, so that it is delivered before the ending.
  TTaskStatus Execute(TJobControl& Control) noexcept;
  // Any thread, from Enqueue: has the owner remember the task (false if the
  // owner has gone, and then it never will).
  bool AdoptedByOwner();
  // Any thread: whether a cancel has been requested.
  bool CancelRequested() const noexcept { return FCancelRequested.load(std::memory_order_acquire); }

  // Guarded by TasksLock: the worker the task was given to, the queue
  // holding it while it waits (null before and after), whether it is running
  // now, and whether it has been taken for its ending (by its run, a cancel
  // or its worker's end), which happens once.
  TSimpleThread* Worker SIMPLE_GUARDED_BY(TasksLock()) = nullptr;
  TTaskQueue* Queue SIMPLE_GUARDED_BY(TasksLock()) = nullptr;
  bool Running SIMPLE_GUARDED_BY(TasksLock()) = false;
  bool Done SIMPLE_GUARDED_BY(TasksLock()) = false;

 protected:
  // Worker: runs the work (storing its result); throws what it throws.
  virtual void Run(TTaskContext& Context) = 0;
  // Main thread: hands the stored result to the result handler, if any.
  virtual void DeliverResult() = 0;
  // Destroys the work (what it captured): on the worker after its run, or,
  // for a task that never ran, on the main thread at the ending's delivery
  // (whether or not the owner is alive), so that what a work captures is
  // never destroyed on the dispatcher's thread.
  virtual void DropWork() noexcept = 0;
  // Main thread: whether a result handler is attached.
  virtual bool HasResultHandler() const noexcept = 0;
  // Main thread, from an attach: runs the handler for Status now through a
  // delivery of its own, if the ending has been delivered already.
  void RedeliverIfEnded(TTaskStatus ForStatus);

  // Main thread only: whether the ending reached a live owner.
  bool FDelivered = false;

 private:
  friend class simplethreads::TTaskContext;
  void DeliverEnding();
  void RunHandlerFor(TTaskStatus ForStatus);
  void DeliverProgress();
  void PostProgress(std::chrono::steady_clock::time_point Now);

  const std::shared_ptr<TOwnerState> FOwner;
  // Written once by End before FStatus; read after it. FDone is set by End
  // only while a Wait is under way (see Wait, in the library's source).
  TTaskFailure FFailure;
  std::atomic<TTaskStatus> FStatus{TTaskStatus::Running};
  platform::TEvent FDone{platform::TEventState::NotSignaled};
  // Set by Cancel (any thread) before it cancels the worker's run; read by
  // the work's context and by Execute. Release store, acquire load: the work
  // that sees the cancel sees what the canceller wrote before it.
  std::atomic<bool> FCancelRequested{false};
  // Progress: the latest value and whether a delivery is queued. Both
  // sequentially consistent (see the header's Memory ordering).
  std::atomic<std::int64_t> FLatest{0};
  std::atomic<bool> FProgressPending{false};
  // Worker only: a value stored but not yet posted (held back by the spacing
  // of deliveries), and when the last delivery was posted.
  bool FProgressHeld = false;
  std::chrono::steady_clock::time_point FLastProgressPost{};
  // Main thread only: the handlers.
  std::function<void(const TTaskFailure&)> FOnFailed;
  std::function<void()> FOnCancelled;
  std::function<void(std::int64_t)> FOnProgress;
  // Main thread only: whether the progress handler has been given a value,
  // and the last it was given.
  bool FProgressShown = false;
  std::int64_t FShownProgress = 0;
};

// Any thread: cancels Tasks in one step (the owner's destruction).
SIMPLETHREADS_TASKS_API void CancelAll(const std::vector<std::shared_ptr<TTaskCore>>& Tasks)
    SIMPLE_EXCLUDES(TasksLock());

// Any thread: queues Task on Worker (or ends it cancelled if the worker is
// stopping, or if the owner has gone).
SIMPLETHREADS_TASKS_API void Enqueue(TSimpleThread& Worker, const std::shared_ptr<TTaskCore>& Task);

template <class T>
struct TResultHandler {
  using Type = std::function<void(T&)>;
};
template <>
struct TResultHandler<void> {
  using Type = std::function<void()>;
};

// The part of a task that depends on its result's type, not on its work's.
template <class T>
class TTypedTask : public TTaskCore {
 public:
  using TTaskCore::TTaskCore;

  // Main thread.
  void AttachResult(typename TResultHandler<T>::Type Handler) {
    FOnResult = std::move(Handler);
    RedeliverIfEnded(TTaskStatus::Succeeded);
  }
  // After a true Wait: the result (rethrows the failure; ETaskCancelled).
  decltype(auto) Result() {
    switch (Status()) {
      case TTaskStatus::Failed:
        std::rethrow_exception(Failure().Exception);
      case TTaskStatus::Cancelled:
        throw ETaskCancelled();
      case TTaskStatus::Running:
        throw std::logic_error("TTask::Result: the task has not ended");
      case TTaskStatus::Succeeded:
        break;
    }
    if constexpr (!std::is_void_v<T>) return static_cast<T&>(*FResult);
  }

 protected:
  struct TNone {};
  // Written by the run on the worker, read after the ending (see TTaskCore).
  std::conditional_t<std::is_void_v<T>, TNone, std::optional<T>> FResult;

 private:
  void DeliverResult() override {
    if (!FOnResult) return;
    if constexpr (std::is_void_v<T>)
      FOnResult();
    else
      FOnResult(*FResult);
  }
  bool HasResultHandler() const noexcept override { return static_cast<bool>(FOnResult); }

  typename TResultHandler<T>::Type FOnResult;  // main thread only
};

template <class T, class F>
class TTaskWork final : public TTypedTask<T> {
 public:
  TTaskWork(std::shared_ptr<TOwnerState> Owner, F Work)
      : TTypedTask<T>(std::move(Owner)), FWork(std::in_place, std::move(Work)) {}

 private:
  void Run(TTaskContext& Context) override {
    if constexpr (std::is_void_v<T>) {
      Invoke(Context);
    } else {
      this->FResult.emplace(Invoke(Context));
    }
  }
  decltype(auto) Invoke(TTaskContext& Context) {
    if constexpr (std::is_invocable_v<F&, TTaskContext&>)
      return (*FWork)(Context);
    else
      return (*FWork)();
  }
  void DropWork() noexcept override { FWork.reset(); }

  // The worker's during the run and until it drops it; then the main
  // thread's, after the ending's post.
  std::optional<F> FWork;
};

template <class F>
using TWorkResult =
    std::conditional_t<std::is_invocable_v<F&, TTaskContext&>,
                       std::invoke_result<F&, TTaskContext&>, std::invoke_result<F&>>;

// Whether progress of type P travels as its bytes in the task's 64-bit word,
// through the same atomic store as a 64-bit integer's: a trivially copyable
// type of at most eight bytes whose equal values have equal bytes (or a
// floating-point type, whose equal values with different bytes are only told
// apart, never lost). Any other type is kept beside the word under a lock.
template <class P>
inline constexpr bool PackedProgress = std::is_trivially_copyable_v<P> &&
                                       sizeof(P) <= sizeof(std::int64_t) &&
                                       (std::has_unique_object_representations_v<P> ||
                                        std::is_floating_point_v<P>);

template <class P>
std::int64_t PackProgress(const P& Value) noexcept {
  const auto Bytes = std::bit_cast<std::array<unsigned char, sizeof(P)>>(Value);
  std::int64_t Word = 0;
  std::memcpy(&Word, Bytes.data(), sizeof(P));
  return Word;
}

template <class P>
P UnpackProgress(std::int64_t Word) noexcept {
  std::array<unsigned char, sizeof(P)> Bytes{};
  std::memcpy(Bytes.data(), &Word, sizeof(P));
  return std::bit_cast<P>(Bytes);
}

// The latest progress value of a type that is not packed into the task's
// word. The word then carries the value's number (one more at each Report),
// so that the core's coalescing, spacing and final delivery work unchanged;
// the delivery takes the value from here.
//
// Threads: Store on the worker, TakeNewer on the main thread; both under the
// slot's lock, which is held for one move of a value (and the
// destruction of the one it replaces).
template <class P>
class TProgressSlot {
 public:
  // Worker: keeps Value as the latest and returns its number.
  std::int64_t Store(P&& Value) SIMPLE_EXCLUDES(FLock) {
    platform::TLockGuard Guard(FLock);
    FValue.emplace(std::move(Value));
    return ++FNumber;
  }
  // Main thread: the latest value, unless it was taken already.
  std::optional<P> TakeNewer() SIMPLE_EXCLUDES(FLock) {
    platform::TLockGuard Guard(FLock);
    std::optional<P> Taken;
    if (FNumber == FTaken || !FValue) return Taken;
    FTaken = FNumber;
    Taken.emplace(std::move(*FValue));
    FValue.reset();
    return Taken;
  }

 private:
  platform::TCriticalSection FLock;
  std::optional<P> FValue SIMPLE_GUARDED_BY(FLock);
  std::int64_t FNumber SIMPLE_GUARDED_BY(FLock) = 0;  // of the latest Store
  std::int64_t FTaken SIMPLE_GUARDED_BY(FLock) = 0;   // of the latest taken
};

// What a progress handler of type P is: void(std::int64_t) for the 64-bit
// integer, void(const P&) for any other type.
template <class P>
struct TProgressHandler {
  using Type = std::function<void(const P&)>;
};
template <>
struct TProgressHandler<std::int64_t> {
  using Type = std::function<void(std::int64_t)>;
};

// A task whose progress is of type P (not the 64-bit integer).
template <class T, class P>
class TProgressTypedTask : public TTypedTask<T> {
 public:
  using TTypedTask<T>::TTypedTask;

  // Main thread. The handler is kept as the core's, which hands it the word.
  void AttachTypedProgress(typename TProgressHandler<P>::Type Handler) {
    if (!Handler) {
      this->AttachProgress({});
    } else if constexpr (PackedProgress<P>) {
      this->AttachProgress(
          [Handler = std::move(Handler)](std::int64_t Word) { Handler(UnpackProgress<P>(Word)); });
    } else {
      // The core runs it only while the task (and so this slot) exists.
      this->AttachProgress([this, Handler = std::move(Handler)](std::int64_t) {
        if (auto Value = FSlot.TakeNewer()) Handler(*Value);
      });
    }
  }

 protected:
  struct TNoSlot {};
  // Written by the work's reports, read by the deliveries (see the slot).
  std::conditional_t<PackedProgress<P>, TNoSlot, TProgressSlot<P>> FSlot;
};

// The state of a task with result T and progress P.
template <class T, class P>
using TTaskState =
    std::conditional_t<std::is_same_v<P, std::int64_t>, TTypedTask<T>, TProgressTypedTask<T, P>>;

template <class T, class P, class F>
class TProgressTaskWork final : public TTaskState<T, P> {
 public:
  TProgressTaskWork(std::shared_ptr<TOwnerState> Owner, F Work)
      : TTaskState<T, P>(std::move(Owner)), FWork(std::in_place, std::move(Work)) {}

 private:
  void Run(TTaskContext& Context) override;
  void DropWork() noexcept override { FWork.reset(); }

  // As TTaskWork's.
  std::optional<F> FWork;
};

// The progress type P of a work that takes a TProgressContext<P>&, found from
// its call operator (or its function type); void for any other work.
template <class Call>
struct TProgressOfCall {
  using Type = void;
};
template <class R, class P>
struct TProgressOfCall<R(TProgressContext<P>&)> {
  using Type = P;
};
template <class R, class P>
struct TProgressOfCall<R(TProgressContext<P>&) noexcept> {
  using Type = P;
};
template <class C, class R, class P>
struct TProgressOfCall<R (C::*)(TProgressContext<P>&)> {
  using Type = P;
};
template <class C, class R, class P>
struct TProgressOfCall<R (C::*)(TProgressContext<P>&) const> {
  using Type = P;
};
template <class C, class R, class P>
struct TProgressOfCall<R (C::*)(TProgressContext<P>&) noexcept> {
  using Type = P;
};
template <class C, class R, class P>
struct TProgressOfCall<R (C::*)(TProgressContext<P>&) const noexcept> {
  using Type = P;
};
template <class F, class = void>
struct TProgressOf : TProgressOfCall<std::remove_pointer_t<F>> {};
template <class F>
struct TProgressOf<F, std::void_t<decltype(&F::operator())>>
    : TProgressOfCall<decltype(&F::operator())> {};

}  // namespace detail

/// What the work of a task with progress of type P is told: as TTaskContext,
/// with Report taking a P. A work receives one by taking a
/// TProgressContext<P>& parameter (not an auto& one). Worker thread, during
/// the work only.
///
/// P is moved into the task at each Report. A trivially copyable P of at most
/// eight bytes (a double, a small struct of integers) travels in one atomic
/// word, as the 64-bit integer does; any other type (a std::string, a larger
/// struct) is kept under a lock of the task's, held for one move of a value
/// and the destruction of the one it replaces.
template <class P>
class TProgressContext {
  static_assert(std::is_move_constructible_v<P> && std::is_destructible_v<P>,
                "a progress type is moved into the task and destroyed there");

 public:
  TProgressContext(const TProgressContext&) = delete;
  TProgressContext& operator=(const TProgressContext&) = delete;

  /// As TTaskContext::Cancelled.
  bool Cancelled() const noexcept { return FContext.Cancelled(); }
  /// As TTaskContext::Sleep.
  void Sleep(std::int32_t Milliseconds) { FContext.Sleep(Milliseconds); }
  /// Stores Progress as the task's latest; a delivery to the main thread
  /// follows unless one is pending already (which then carries it).
  void Report(P Progress) {
    if constexpr (detail::PackedProgress<P>)
      FContext.Report(detail::PackProgress(Progress));
    else
      FContext.Report(FSlot->Store(std::move(Progress)));
  }

 private:
  template <class T, class Q, class F>
  friend class detail::TProgressTaskWork;
  using TSlot = std::conditional_t<detail::PackedProgress<P>, void, detail::TProgressSlot<P>>;
  TProgressContext(TTaskContext& Context, TSlot* Slot) noexcept : FContext(Context), FSlot(Slot) {}

  TTaskContext& FContext;
  TSlot* FSlot;  // null for a packed type
};

namespace detail {
template <class T, class P, class F>
void TProgressTaskWork<T, P, F>::Run(TTaskContext& Context) {
  typename TProgressContext<P>::TSlot* Slot = nullptr;
  if constexpr (!PackedProgress<P>) Slot = &this->FSlot;
  TProgressContext<P> Typed(Context, Slot);
  if constexpr (std::is_void_v<T>)
    (*FWork)(Typed);
  else
    this->FResult.emplace((*FWork)(Typed));
}
}  // namespace detail

/// The handle of a task with result T and progress of type P (the work's
/// TProgressContext<P>, or a 64-bit integer for a work that takes a
/// TTaskContext). Copyable; every copy names the same task. Dropping every
/// handle leaves the task to run to its ending.
template <class T, class P = std::int64_t>
class TTask {
 public:
  TTask() = default;

  /// Main thread. What to do with the result (void(T&), or void() for a
  /// task without one).
  TTask& Then(typename detail::TResultHandler<T>::Type Handler) {
    FState->AttachResult(std::move(Handler));
    return *this;
  }
  /// Main thread. What to do with a failure.
  TTask& OnFailed(std::function<void(const TTaskFailure&)> Handler) {
    FState->AttachFailed(std::move(Handler));
    return *this;
  }
  /// Main thread. What to do with a cancellation.
  TTask& OnCancelled(std::function<void()> Handler) {
    FState->AttachCancelled(std::move(Handler));
    return *this;
  }
  /// Main thread. What to do with progress (the latest value reported):
  /// void(std::int64_t), or void(const P&) for another type.
  TTask& OnProgress(typename detail::TProgressHandler<P>::Type Handler) {
    if constexpr (std::is_same_v<P, std::int64_t>)
      FState->AttachProgress(std::move(Handler));
    else
      FState->AttachTypedProgress(std::move(Handler));
    return *this;
  }

  /// Any thread. Cancels the task (nothing once it has ended).
  void Cancel() const { FState->Cancel(); }
  /// Any thread: waits up to Bound for the task's ending on the worker's
  /// side; the main thread's delivery of it may still be queued, and a wait
  /// on the main thread runs no deliveries meanwhile.
  bool Wait(std::chrono::milliseconds Bound) const { return FState->Wait(Bound); }
  /// Any thread: Running until the task has ended, then how it ended.
  TTaskStatus Status() const noexcept { return FState->Status(); }
  /// After a true Wait: the result; rethrows a failure; throws
  /// ETaskCancelled for a cancellation.
  decltype(auto) Result() const { return FState->Result(); }
  /// Whether the handle names a task.
  explicit operator bool() const noexcept { return static_cast<bool>(FState); }

 private:
  template <class F>
  friend auto RunTask(TSimpleThread& Worker, const TTaskOwner& Owner, F Work);
  explicit TTask(std::shared_ptr<detail::TTaskState<T, P>> State) : FState(std::move(State)) {}

  std::shared_ptr<detail::TTaskState<T, P>> FState;
};

/// Any thread. Runs Work on Worker after the tasks given to it before, and
/// returns the task's handle; the handlers attached to it run on the main
/// thread while Owner exists. Work is called with a TTaskContext& if it takes
/// one (or a TProgressContext<P>&, for progress of type P), else with
/// nothing, and may return a value or nothing; it is moved to the task and
/// destroyed with the task's state.
template <class F>
auto RunTask(TSimpleThread& Worker, const TTaskOwner& Owner, F Work) {
  using P = typename detail::TProgressOf<F>::Type;
  if constexpr (std::is_void_v<P>) {
    using T = typename detail::TWorkResult<F>::type;
    auto State = std::make_shared<detail::TTaskWork<T, F>>(Owner.State(), std::move(Work));
    detail::Enqueue(Worker, State);
    return TTask<T>(std::move(State));
  } else {
    using T = std::invoke_result_t<F&, TProgressContext<P>&>;
    auto State =
        std::make_shared<detail::TProgressTaskWork<T, P, F>>(Owner.State(), std::move(Work));
    detail::Enqueue(Worker, State);
    return TTask<T, P>(std::move(State));
  }
}

inline void TTaskContext::Report(std::int64_t Progress) {
  // Sequentially consistent store, then load: see the header's Memory
  // ordering. A delivery pending reads the value after clearing the flag.
  FCore.FLatest.store(Progress);
  if (FCore.FProgressPending.load()) return;
  FCore.ReportSlow();
}

}  // namespace simplethreads
