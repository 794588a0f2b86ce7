// SPDX-License-Identifier: MIT
/// \class simplethreads::TSimpleUI
/// The main-thread dispatcher.
///
/// Any thread may hand the main thread a piece of work with TSimpleUI::Post: a
/// data pointer, an execute action and a release action. The one dispatcher
/// thread, SimpleUI, takes the items one at a time in posting order, has the
/// main thread run each execute action through platform::Synchronize, waits
/// until it has run, and then destroys the item on the dispatcher thread, which
/// runs its release action with the same data pointer. A TSimpleUIScope on the
/// main thread makes SimpleUI for its lifetime.
///
/// \par Guarantees
///   - items from all posting threads are delivered in the order in which their
///     appends took the queue lock, so each thread's items in its posting order;
///   - each execute action has finished on the main thread before the next one
///     starts; an item's release action runs after its own execute action;
///   - every item is released exactly once: after delivery, or, for items still
///     queued when SimpleUI is destroyed, by that destruction (first to last, on
///     the destroying thread, never executed);
///   - an execute or release action that throws a std::exception does not stall
///     the queue: the item is still released, the exception is reported through
///     SimpleUI's OnMessage, and the next item follows;
///   - Post returns without waiting for the delivery; it waits for room only
///     with a high-water mark set (SetHighWaterMark).
///
/// A poster's data and the targets of its actions must stay valid until the
/// release action has run; Flush is how an owner waits for that.
///
/// \par Threads
/// Each member says where it may be called, the members inherited from
/// TSimpleThread as there. Made and destroyed only by TSimpleUIScope, on the
/// main thread.
///
/// \par Example
/// A worker hands its result to the main thread:
/// \snippet SimpleUI.cpp post
/// and the owner shuts down in the order that keeps every target alive:
/// \snippet SimpleUI.cpp shutdown
#pragma once

#include "simplethreads/platform/Cxx20.h"

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <stdexcept>
#include <type_traits>

#include "simplethreads/framework/Export.h"
#include "simplethreads/framework/detail/uBlockRecycler.h"
#include "simplethreads/framework/detail/uDeliveryCount.h"
#include "simplethreads/framework/detail/uHighWaterGate.h"
#include "simplethreads/framework/uEvents.h"
#include "simplethreads/framework/uRimList.h"
#include "simplethreads/framework/uSimpleThread.h"
#include "simplethreads/platform/CacheLine.h"

namespace simplethreads {

class TSimpleUI;

/// The one dispatcher. Set by TSimpleUIScope; read by Post on any thread.
extern SIMPLETHREADS_FRAMEWORK_API std::atomic<TSimpleUI*> SimpleUI;

/// Creates SimpleUI for the scope's lifetime. Construct it on the main thread,
/// before anything posts, and destroy it there after the last post: destruction
/// stops and joins the dispatcher (a delivery under way completes during the
/// join, its execute action running on the main thread there), clears SimpleUI,
/// waits for the calls of TSimpleUI's static members already under way (a post
/// that read SimpleUI before it was cleared is queued and released with the
/// rest; one that reads it later fails as with no dispatcher), then releases
/// every item still queued without executing it.
///
/// Destroying the scope inside an execute action, or inside TSimpleUI::Flush
/// on the main thread, would wait for that very call: it ends the program
/// instead, with one line on the standard error stream.
class SIMPLETHREADS_FRAMEWORK_API TSimpleUIScope {
 public:
  TSimpleUIScope();
  ~TSimpleUIScope();
  TSimpleUIScope(const TSimpleUIScope&) = delete;
  TSimpleUIScope& operator=(const TSimpleUIScope&) = delete;

  /// Main thread. The dispatcher the scope made (SimpleUI while the scope exists).
  TSimpleUI& Dispatcher() const { return *FDispatcher; }

 private:
  platform::TOwnedThread<TSimpleUI> FDispatcher;
};

// Of the private members, posters run Append, Kick and WaitForRoom, and the
// dispatcher thread DispatchNext.
class SIMPLETHREADS_FRAMEWORK_API TSimpleUI final : public TSimpleThread {
 public:
  /// Any thread, while SimpleUI exists. Queues an item and wakes the
  /// dispatcher. Without SimpleUI it queues nothing, writes one line naming
  /// the missing TSimpleUIScope on the standard error stream (the first
  /// time in the process), and throws std::logic_error; so do the other static
  /// members below.
  static void Post(void* Data, TDataEvent OnExecute, TDataEvent OnFree);

  /// The same delivery for C++ callers, with nothing untyped in their code.
  /// Both forms are items of the Post above and keep all its guarantees.
  ///
  /// Runs Execute on the main thread. Execute is the item's only state: it is
  /// destroyed where a release action would run (after the execute action on
  /// the dispatcher thread, or unexecuted when SimpleUI is destroyed).
  static void Post(TJobEvent Execute);
  /// Takes Data and runs Execute(*Data) on the main thread; Data is destroyed
  /// by the item's release action, so after Execute on the dispatcher thread,
  /// or, if still queued when SimpleUI is destroyed, there and without Execute.
  /// Throws std::invalid_argument for a null Data. If it throws, nothing was
  /// queued and Data is destroyed with the argument.
  template <class T>
  static void Post(std::unique_ptr<T> Data, std::type_identity_t<std::function<void(T&)>> Execute);

  /// Waits until every item posted before the call has been delivered and
  /// released. On the main thread it runs main-thread calls while it waits (the
  /// deliveries need them). Returns early if the dispatcher thread has ended.
  /// Throws std::logic_error on the dispatcher thread and, on the main
  /// thread, inside an execute action (the barrier would queue behind the
  /// very delivery that waits for it), and without SimpleUI.
  static void Flush();

  /// Any thread, while SimpleUI exists. The high-water mark: 0 (the default)
  /// for none, so that Post never waits. With a mark set, a Post that leaves
  /// Items or more queued waits, after queueing its item, until the queue has
  /// drained to half the mark, unless it runs on the main thread or the
  /// dispatcher thread (which the drain needs; they never wait). The wait also
  /// ends when the mark is lowered, raised above the depth or removed, and when
  /// SimpleUI is destroyed (its item is then released undelivered). So with N
  /// posters that are neither, at most Items + N - 1 items from them are
  /// queued at once.
  static void SetHighWaterMark(std::size_t Items);
  /// Any thread, while SimpleUI exists. The high-water mark; 0 for none.
  static std::size_t HighWaterMark();
  /// Any thread: how many items are queued right now (a snapshot).
  static std::size_t Queued();

  /// For platform::MakeThread, from TSimpleUIScope.
  TSimpleUI();

 private:
  // Runs after the thread has ended: releases the posters waiting for room
  // and waits until they, and any poster still kicking, have left.
  ~TSimpleUI() override;

  // What a post's append reports, for its steps after the lock.
  struct TAppended {
    bool WasEmpty;  // the item went into an empty queue: the poster kicks
    bool Full;      // the queue reached the high-water mark with it
  };
  // Post's append, under the queue's lock (which it takes): builds the item in
  // Fresh (or, if null, in a spare block or one from the heap) and queues it.
  // Inline, defined with Post, its only caller: a post pays for no call here.
  inline TAppended Append(void* Fresh, void* Data, TDataEvent&& OnExecute, TDataEvent&& OnFree)
      SIMPLE_EXCLUDES(FList.FLock);
  // Puts DispatchNext in the job slot and wakes the thread.
  void Kick();
  // The dispatcher's only job: delivers one item, then kicks itself.
  void DispatchNext();
  // A poster's wait at the high-water mark (not on the main thread or the
  // dispatcher thread: there it returns at once).
  void WaitForRoom();

  // How many items are queued (in FList and FTaken) at one moment. Any thread.
  std::size_t Depth() const noexcept { return detail::TDeliveryCount::Depth(FPosted, FDispatched); }

  // The posters' side, on lines of its own: posters write them at every post.
  alignas(platform::CacheLineSize) TRimList FList;
  // Items ever posted: raised by Append under FList.FLock.
  detail::TDeliveryCount::TPosted FPosted;
  // Unused, kept so that the class's layout stays the one installed: the
  // destruction waits instead for every call of the static members, counted
  // before it reads SimpleUI (so the count cannot live in the dispatcher).
  std::atomic<int> FStragglers{0};
  // Storage for the next items: guarded by FList.FLock (posters hold it
  // anyway), which each of its calls takes as an argument.
  detail::TBlockRecycler::TSpare FSpare;
  // The dispatcher's side: it touches these at every item, so no poster's
  // write may take their line away from it.
  // Dispatcher thread only (and the destruction, once the thread has ended):
  // the items taken off FList in one batch and not yet delivered, first to
  // last. They still count as queued.
  alignas(platform::CacheLineSize) platform::TList FTaken;
  // Items ever taken from FTaken for delivery; written by the dispatcher only,
  // read by posters only while a high-water mark is set (and by Queued()),
  // so that the dispatcher's count stays on its own processor's line.
  detail::TDeliveryCount::TDispatched FDispatched;
  // Dispatcher thread only (and the destruction): the storage of released
  // items, handed to FSpare a run at a time.
  detail::TBlockRecycler::TSpent FSpent;
  const TJobEvent FDispatchJob;
  // The mark, on lines of its own: the high-water mark and its waiters.
  alignas(platform::CacheLineSize) detail::THighWaterGate FGate;
};

inline void TSimpleUI::Post(TJobEvent Execute) {
  Post(
      nullptr,
      [Job = std::move(Execute)](void*) {
        if (Job) Job();
      },
      nullptr);
}

template <class T>
void TSimpleUI::Post(std::unique_ptr<T> Data,
                     std::type_identity_t<std::function<void(T&)>> Execute) {
  if (!Data) throw std::invalid_argument("TSimpleUI::Post: no data");
  T* const Record = Data.get();
  Post(
      Record,
      [Action = std::move(Execute)](void* Item) {
        if (Action) Action(*static_cast<T*>(Item));
      },
      [](void* Item) { delete static_cast<T*>(Item); });
  // Queued: the item's release action owns the record from here on.
  static_cast<void>(Data.release());
}

}  // namespace simplethreads
