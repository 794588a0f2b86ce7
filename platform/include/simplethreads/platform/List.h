// SPDX-License-Identifier: MIT
/// \class simplethreads::platform::TList
/// An ordered list of untyped pointers.
///
/// Not thread-safe: callers that share one list lock around it. Removing the
/// first element is O(1), so a list used as a FIFO drains in constant time per
/// element however deep it is. The list never owns what its pointers point to.
#pragma once

#include "simplethreads/platform/Cxx20.h"

#include "simplethreads/platform/Export.h"

#include <cstddef>
#include <deque>

namespace simplethreads::platform {

class SIMPLETHREADS_PLATFORM_API TList {
 public:
  /// An empty list.
  TList() = default;
  // Out of line: the library holds the one vtable of the class.
  virtual ~TList();
  TList(const TList&) = delete;
  TList& operator=(const TList&) = delete;

  /// Appends at the end; returns the new element's index.
  std::size_t Add(void* Item) {
    FItems.push_back(Item);
    return FItems.size() - 1;
  }
  /// Index must be below Count().
  void* Get(std::size_t Index) const { return FItems.at(Index); }
  /// Removes the element at Index, shifting the later ones down. O(1) at either end.
  void Delete(std::size_t Index) {
    FItems.erase(FItems.begin() + static_cast<std::ptrdiff_t>(Index));
  }
  /// The number of elements.
  std::size_t Count() const { return FItems.size(); }
  /// Removes every element (and frees nothing they point to).
  void Clear() { FItems.clear(); }
  /// Exchanges the contents of the two lists, in constant time.
  void Swap(TList& Other) noexcept { FItems.swap(Other.FItems); }

 private:
  std::deque<void*> FItems;
};

}  // namespace simplethreads::platform
