// SPDX-License-Identifier: MIT
/// \class simplethreads::TTaskOwner
/// A main-thread object that actions and tasks can be bound to.
///
/// A window (or any main-thread object) holds one as a member. Any thread may
/// post an action bound to it; the action runs on the main thread, through
/// TSimpleUI::Post and in order with every other post, but only while the
/// owner exists. Tasks started for the owner (RunTask) are cancelled by its
/// destruction, and their deliveries are dropped.
///
/// \par Guarantees
///   - an action bound to the owner runs on the main thread only if the owner
///     still exists when it is delivered; otherwise it is released there
///     without running (each action is released exactly once, as every item of
///     the dispatcher is);
///   - a post bound to an owner that has already gone is accepted and released
///     at its delivery, never run;
///   - the destruction never blocks and never waits for a worker: it marks the
///     owner gone, cancels the tasks started for it and returns; a task's work
///     still running learns of the cancel through its context;
///   - an action may destroy its own owner: the rest of that action runs, and
///     the owner's later actions are released unrun.
///
/// \par Threads
/// Construct and destroy on the main thread. Post may be called from any
/// thread while SimpleUI exists (it throws std::logic_error otherwise, as
/// TSimpleUI::Post does).
///
/// \par Lifetime
/// What the owner's actions share with it is a small heap object with a
/// reference count: queued actions hold it, not the owner, so the owner may go
/// at any time and an action never reads a destroyed owner. The owner may not
/// be copied or moved (its address is what a window's members bind to).
///
/// \par Memory ordering
/// Whether the owner is alive is written and read on the main thread only (by
/// the destruction and by the deliveries), so it needs no atomic: the
/// dispatcher runs deliveries on the main thread one at a time. The list of
/// the owner's tasks is guarded by a lock, since RunTask may be called on any
/// thread.
#pragma once

#include "simplethreads/platform/Cxx20.h"

#include <cstddef>
#include <memory>
#include <vector>

#include "simplethreads/framework/uEvents.h"
#include "simplethreads/platform/Lock.h"
#include "simplethreads/platform/ThreadAnnotations.h"
#include "simplethreads/tasks/Export.h"

namespace simplethreads {

namespace detail {
class TTaskCore;

// What an owner shares with its queued actions and its tasks.
class SIMPLETHREADS_TASKS_API TOwnerState {
 public:
  // Main thread only: false once the owner's destruction has begun.
  bool Alive = true;

  // Any thread: remembers a task so that the owner's destruction cancels it.
  // Returns false (remembering nothing) once the owner has gone.
  bool Adopt(const std::shared_ptr<TTaskCore>& Task) SIMPLE_EXCLUDES(FLock);
  // Main thread, from the owner's destruction: marks it gone and cancels every
  // task it adopted that has not ended.
  void Close() SIMPLE_EXCLUDES(FLock);

 private:
  platform::TCriticalSection FLock;
  // The tasks adopted, pruned of ended ones as it grows.
  std::vector<std::weak_ptr<TTaskCore>> FTasks SIMPLE_GUARDED_BY(FLock);
  // The length at which the list is next pruned.
  std::size_t FPruneAt SIMPLE_GUARDED_BY(FLock) = 16;
  // Set by Close: no task is adopted after it.
  bool FClosed SIMPLE_GUARDED_BY(FLock) = false;
};
}  // namespace detail

class SIMPLETHREADS_TASKS_API TTaskOwner {
 public:
  /// Main thread.
  TTaskOwner();
  /// Main thread. Never blocks: cancels the owner's tasks and returns.
  ~TTaskOwner();
  TTaskOwner(const TTaskOwner&) = delete;
  TTaskOwner& operator=(const TTaskOwner&) = delete;

  /// Any thread, while SimpleUI exists. Runs Action on the main thread if the
  /// owner still exists when it is delivered; releases it unrun otherwise.
  void Post(TJobEvent Action) const;

  /// Any thread. The state the owner's actions share with it (for the task
  /// and coroutine types of this library).
  const std::shared_ptr<detail::TOwnerState>& State() const noexcept { return FState; }

 private:
  const std::shared_ptr<detail::TOwnerState> FState;
};

}  // namespace simplethreads
