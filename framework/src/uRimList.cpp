// SPDX-License-Identifier: MIT
#include "simplethreads/framework/uRimList.h"

#include <new>

namespace simplethreads {

// An exception from FOnFree leaves through here, hence noexcept(false).
TRimObject::~TRimObject() noexcept(false) {
  if (FOnFree) FOnFree(FData);
}

void TRimObject::Free(TRimObject* Item) {
  if (!Item) return;
  // Its destructor frees the block after ~TRimObject has run, even when that throws.
  struct TStorage {
    void* Block;
    ~TStorage() { ::operator delete(Block); }
  } Storage{Item};
  Item->~TRimObject();
}

void TRimList::FreeItem(void* Item) { TRimObject::Free(static_cast<TRimObject*>(Item)); }

}  // namespace simplethreads
