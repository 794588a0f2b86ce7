// SPDX-License-Identifier: MIT
/// \class simplethreads::TSimpleList
/// A list of untyped item pointers that carries its own lock and owns its
/// items.
///
/// Callers take the lock (Lock/Unlock, or platform::TLockGuard on FLock) around
/// any sequence of list operations that must not interleave with another
/// thread's; none of the list operations lock by themselves. Whatever is in the
/// list when it is destroyed is released through FreeItem; an item removed with
/// PopFirst passes to the caller, who then owns it.
///
/// A descendant supplies FreeItem. Because a base destructor cannot call a
/// descendant's override (that part of the object is gone by then), each
/// concrete list releases its items in its own destructor with DestroyItems.
#pragma once

#include "simplethreads/platform/Cxx20.h"

#include "simplethreads/framework/Export.h"
#include "simplethreads/platform/List.h"
#include "simplethreads/platform/Lock.h"

namespace simplethreads {

class SIMPLETHREADS_FRAMEWORK_API TSimpleList : public platform::TList {
 public:
  /// An empty list.
  TSimpleList() = default;

  /// Takes the list's lock (FLock).
  void Lock() SIMPLE_ACQUIRE(FLock) { FLock.Enter(); }
  /// Releases the list's lock.
  void Unlock() SIMPLE_RELEASE(FLock) { FLock.Leave(); }

  /// Removes and returns the first item, or returns null on an empty list.
  void* PopFirst() SIMPLE_REQUIRES(FLock);

  /// Passes every item, first to last, to FreeItem, then empties the list.
  /// Every item is released even when a release throws; the first exception is
  /// rethrown once the list is empty.
  void FreeAll() SIMPLE_REQUIRES(FLock);

  /// The list's lock, for callers that use platform::TLockGuard.
  platform::TCriticalSection FLock;

 protected:
  /// Releases one item the list owns.
  virtual void FreeItem(void* Item) = 0;

  /// For a concrete list's destructor: FreeAll under the lock. No exception
  /// leaves it: a destructor cannot pass one on.
  void DestroyItems() noexcept;
};

}  // namespace simplethreads
