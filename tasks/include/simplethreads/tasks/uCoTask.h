// SPDX-License-Identifier: MIT
/// \file
/// Coroutines that move between a worker and the main thread, written
/// straight down:
/// \code
/// TCoTask<int> Sum(TSimpleThread& Worker, TTaskOwner& Owner) {
///   TTaskContext& C = co_await ResumeOn(Worker, Owner);  // now on the worker
///   int Total = Compute(C);                              // C: until the next co_await
///   co_await ResumeOnMain(Owner);                        // back on the main thread
///   co_return Total;
/// }
/// \endcode
///
/// \par Guarantees
///   - A TCoTask starts at once, on the calling thread, and runs until its
///     first suspension; ResumeOnMain resumes it on the main thread through
///     TSimpleUI::Post (in order with every other post), ResumeOn on the
///     worker as a task (in order with the worker's other tasks).
///   - A coroutine whose owner is destroyed while it is suspended in one of
///     these awaits is never resumed: its frame is destroyed (its locals'
///     destructors run) where it would have resumed: on the main thread for
///     ResumeOnMain; for ResumeOn on the worker, or, if the task was
///     cancelled before it ran, on the main thread when its ending is
///     delivered (or where SimpleUI's destruction releases that delivery);
///     and a coroutine awaiting it sees
///     ETaskCancelled thrown from its co_await, not a hang.
///   - A failure (an exception escaping the coroutine) is rethrown into the
///     coroutine that awaits it. One that nobody awaits (every TCoTask handle
///     gone, none awaiting) is reported like a dispatcher's action's: thrown
///     again by an action on the main thread, and raised on SimpleUI's
///     OnMessage from the dispatcher's thread (a type that is not a
///     std::exception as a std::runtime_error that says so).
///   - A coroutine awaiting a TCoTask resumes on the thread where that one
///     ended (or at once if it has ended already).
///
/// \par Threads
/// A TCoTask may be awaited by one coroutine at a time, from any thread; its
/// handle may be dropped at any time (the coroutine runs on). The context that
/// ResumeOn gives is valid until the coroutine's next suspension.
///
/// \par Lifetime
/// The frame owns itself and is destroyed when the coroutine ends or is
/// dropped as above; a TCoTask shares only the outcome with it. The owner and
/// the worker must outlive the co_await expression that names them (not the
/// coroutine: a gone owner is what the guarantee above covers).
///
/// \par Memory ordering
/// The outcome and the awaiting coroutine's handle are exchanged under a
/// lock of the outcome's own, so whichever of the ending and the await comes
/// second sees what the first wrote, and resumes the awaiting coroutine once.
#pragma once

#include "simplethreads/platform/Cxx20.h"

#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "simplethreads/framework/uSimpleThread.h"
#include "simplethreads/framework/uSimpleUI.h"
#include "simplethreads/platform/Lock.h"
#include "simplethreads/platform/ThreadAnnotations.h"
#include "simplethreads/tasks/Export.h"
#include "simplethreads/tasks/uTask.h"
#include "simplethreads/tasks/uTaskOwner.h"

namespace simplethreads {

template <class T = void>
class TCoTask;

namespace detail {

// Reports an exception that escaped a coroutine nobody awaited, through the
// dispatcher (nothing without SimpleUI).
SIMPLETHREADS_TASKS_API void ReportUnawaited(std::exception_ptr Exception) noexcept;

// A suspended coroutine, owned until it is resumed: dropped unresumed, it
// destroys the frame.
class TResumer {
 public:
  explicit TResumer(std::coroutine_handle<> Handle) noexcept : FHandle(Handle) {}
  TResumer(const TResumer&) = delete;
  TResumer& operator=(const TResumer&) = delete;
  ~TResumer() { Drop(); }
  void Resume() {
    if (auto Handle = std::exchange(FHandle, {})) Handle.resume();
  }
  void Drop() noexcept {
    if (auto Handle = std::exchange(FHandle, {})) Handle.destroy();
  }

 private:
  std::coroutine_handle<> FHandle;
};

// The outcome a coroutine shares with its TCoTask handles.
template <class T>
class TCoState {
 public:
  ~TCoState() {
    if (FException && !FObserved) ReportUnawaited(FException);
  }

  // From the promise, on the coroutine's thread: the outcome, once, then the
  // awaiting coroutine (if one waits) resumes here.
  void Finish() noexcept {
    std::coroutine_handle<> Continuation;
    {
      platform::TLockGuard Guard(FLock);
      FDone = true;
      Continuation = std::exchange(FContinuation, {});
    }
    if (Continuation) Continuation.resume();
  }
  // From an awaiter: false if the outcome is there already (resume at once).
  bool Await(std::coroutine_handle<> Continuation) {
    platform::TLockGuard Guard(FLock);
    if (FDone) return false;
    FContinuation = Continuation;
    return true;
  }
  bool Done() {
    platform::TLockGuard Guard(FLock);
    return FDone;
  }
  // After the outcome: the value, or the failure or cancellation thrown.
  decltype(auto) Take() {
    if (FException) {
      FObserved = true;
      std::rethrow_exception(FException);
    }
    if (!FCompleted) throw ETaskCancelled();
    if constexpr (!std::is_void_v<T>) return std::move(*FValue);
  }

  // Written by the coroutine before Finish, read after it (Finish and Await
  // take FLock, which orders them).
  std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> FValue{};
  std::exception_ptr FException;
  bool FCompleted = false;  // the body returned (or threw)
  bool FObserved = false;   // an awaiter has taken the failure

 private:
  platform::TCriticalSection FLock;
  bool FDone SIMPLE_GUARDED_BY(FLock) = false;
  std::coroutine_handle<> FContinuation SIMPLE_GUARDED_BY(FLock);
};

template <class T>
class TCoPromiseBase {
 public:
  TCoPromiseBase() : FState(std::make_shared<TCoState<T>>()) {}
  // The frame's end, whether the body returned, threw, or the frame was
  // dropped while suspended (then the awaiting coroutine sees a cancellation).
  ~TCoPromiseBase() { FState->Finish(); }
  TCoPromiseBase(const TCoPromiseBase&) = delete;
  TCoPromiseBase& operator=(const TCoPromiseBase&) = delete;

  std::suspend_never initial_suspend() noexcept { return {}; }
  // The frame destroys itself at the end: the handles hold only the outcome.
  std::suspend_never final_suspend() noexcept { return {}; }
  void unhandled_exception() noexcept {
    FState->FException = std::current_exception();
    FState->FCompleted = true;
  }

 protected:
  std::shared_ptr<TCoState<T>> FState;
};

template <class T>
class TCoPromise : public TCoPromiseBase<T> {
 public:
  TCoTask<T> get_return_object();
  template <class U>
  void return_value(U&& Value) {
    this->FState->FValue.emplace(std::forward<U>(Value));
    this->FState->FCompleted = true;
  }
};

template <>
class TCoPromise<void> : public TCoPromiseBase<void> {
 public:
  TCoTask<void> get_return_object();
  void return_void() noexcept { FState->FCompleted = true; }
};

}  // namespace detail

/// The handle of a coroutine: it may be awaited (once) by another coroutine,
/// or dropped. Copyable; every copy names the same outcome.
template <class T>
class TCoTask {
 public:
  /// What the compiler makes the coroutine's promise of.
  using promise_type = detail::TCoPromise<T>;

  /// Any thread: whether the coroutine has ended (returned, thrown, or been
  /// dropped).
  bool Done() const { return FState->Done(); }

  /// The await: the value the coroutine returned; rethrows its failure;
  /// throws ETaskCancelled if its frame was dropped (its owner gone).
  auto operator co_await() const {
    struct TAwaiter {
      std::shared_ptr<detail::TCoState<T>> State;
      bool await_ready() const { return State->Done(); }
      bool await_suspend(std::coroutine_handle<> Continuation) {
        return State->Await(Continuation);
      }
      decltype(auto) await_resume() { return State->Take(); }
    };
    return TAwaiter{FState};
  }

 private:
  friend class detail::TCoPromise<T>;
  explicit TCoTask(std::shared_ptr<detail::TCoState<T>> State) : FState(std::move(State)) {}
  std::shared_ptr<detail::TCoState<T>> FState;
};

namespace detail {
template <class T>
TCoTask<T> TCoPromise<T>::get_return_object() {
  return TCoTask<T>(this->FState);
}
inline TCoTask<void> TCoPromise<void>::get_return_object() { return TCoTask<void>(FState); }
}  // namespace detail

/// co_await ResumeOnMain(Owner): the coroutine resumes on the main thread,
/// through the dispatcher, if Owner still exists then; otherwise its frame is
/// destroyed there. Any thread, while SimpleUI exists.
inline auto ResumeOnMain(const TTaskOwner& Owner) {
  struct TAwaiter {
    std::shared_ptr<detail::TOwnerState> Owner;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> Handle) {
      auto Resumer = std::make_shared<detail::TResumer>(Handle);
      // Resumed or dropped in the execute action, on the main thread; only a
      // dispatcher destroyed with the item queued drops it in the release.
      TSimpleUI::Post([Owner = Owner, Resumer] {
        if (Owner->Alive)
          Resumer->Resume();
        else
          Resumer->Drop();
      });
    }
    void await_resume() const noexcept {}
  };
  return TAwaiter{Owner.State()};
}

/// co_await ResumeOn(Worker, Owner): the coroutine resumes on Worker as a
/// task of Owner's, after the tasks given to Worker before, and the await
/// gives the task's context (valid until the coroutine's next suspension):
/// its Cancelled() and Sleep serve the coroutine as a task's work, while its
/// Report reaches no handler (nobody holds the task to attach one; a
/// coroutine shows its progress with a ResumeOnMain of its own, or runs the
/// loop as a RunTask whose handle takes OnProgress). A cancelled task (the
/// owner's destruction, the worker's stop) destroys the frame instead. Any
/// thread.
inline auto ResumeOn(TSimpleThread& Worker, const TTaskOwner& Owner) {
  struct TAwaiter {
    TSimpleThread& Worker;
    const TTaskOwner& Owner;
    TTaskContext* Context = nullptr;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> Handle) {
      auto Resumer = std::make_shared<detail::TResumer>(Handle);
      static_cast<void>(RunTask(Worker, Owner, [this, Resumer](TTaskContext& C) {
        if (C.Cancelled()) {
          Resumer->Drop();
          return;
        }
        Context = &C;  // the awaiter lives in the frame, which is suspended here
        Resumer->Resume();
      }));
    }
    TTaskContext& await_resume() const noexcept { return *Context; }
  };
  return TAwaiter{Worker, Owner};
}

}  // namespace simplethreads
