// SPDX-License-Identifier: MIT
#include "simplethreads/framework/uSimpleList.h"

#include <exception>

namespace simplethreads {

void* TSimpleList::PopFirst() {
  if (Count() == 0) return nullptr;
  void* Item = Get(0);
  Delete(0);
  return Item;
}

void TSimpleList::FreeAll() {
  std::exception_ptr First;
  const std::size_t N = Count();
  for (std::size_t I = 0; I < N; ++I) {
    try {
      FreeItem(Get(I));
    } catch (...) {
      if (!First) First = std::current_exception();
    }
  }
  Clear();
  if (First) std::rethrow_exception(First);
}

void TSimpleList::DestroyItems() noexcept {
  Lock();
  try {
    FreeAll();
  } catch (...) {
    // Every item has been released; the exception has nowhere to go.
  }
  Unlock();
}

}  // namespace simplethreads
