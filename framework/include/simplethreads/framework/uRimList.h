// SPDX-License-Identifier: MIT
/// \file
/// The dispatcher's item and queue: TRimObject, one posted piece of work (a
/// data pointer, an execute action and a release action), and TRimList, the
/// locked list of them that TSimpleUI drains.
///
/// \par Threads
/// A TRimObject is used by one thread at a time (built by its poster, executed
/// on the main thread, destroyed on the dispatcher thread or by the queue's
/// destruction). A TRimList follows TSimpleList: callers hold its lock around
/// every sequence of operations. The list owns its items and destroys those
/// still in it when it is destroyed.
#pragma once

#include "simplethreads/platform/Cxx20.h"

#include <utility>

#include "simplethreads/framework/Export.h"
#include "simplethreads/framework/uEvents.h"
#include "simplethreads/framework/uSimpleList.h"

namespace simplethreads {

/// One queued item. Does not own FData: the release action decides its fate.
class SIMPLETHREADS_FRAMEWORK_API TRimObject {
 public:
  /// An item of AData with its execute and release actions (either may be empty).
  TRimObject(void* AData, TDataEvent AOnExecute, TDataEvent AOnFree)
      : FData(AData), FOnExecute(std::move(AOnExecute)), FOnFree(std::move(AOnFree)) {}
  /// Raises the release action, if assigned. It may throw: the destructor lets
  /// the exception out (and the memory is still freed) so that the dispatcher
  /// can report it.
  ~TRimObject() noexcept(false);
  TRimObject(const TRimObject&) = delete;
  TRimObject& operator=(const TRimObject&) = delete;

  /// Raises the execute action with FData, if assigned.
  // Modelled by model/dispatcher.pml, inline execute(): change both.
  void DoExecute() {
    if (FOnExecute) FOnExecute(FData);
  }

  /// Destroys Item, built in storage from the global operator new (by a new-expression
  /// or in a recycled block), and frees that storage, also when the release
  /// action throws (the exception goes on to the caller). Null: nothing.
  static void Free(TRimObject* Item);

  void* FData;            ///< the data pointer both actions receive
  TDataEvent FOnExecute;  ///< run on the main thread by the delivery
  TDataEvent FOnFree;     ///< run by the item's destruction
};

/// The dispatcher's queue: its items are TRimObjects (null items are ignored).
class SIMPLETHREADS_FRAMEWORK_API TRimList final : public TSimpleList {
 public:
  /// An empty queue.
  TRimList() = default;
  /// Destroys every item still queued, first to last, under the lock.
  // Modelled by model/dispatcher.pml, process Main (with STOP): change both.
  ~TRimList() override { DestroyItems(); }

 protected:
  void FreeItem(void* Item) override;
};

}  // namespace simplethreads
