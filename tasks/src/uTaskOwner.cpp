// SPDX-License-Identifier: MIT
#include "simplethreads/tasks/uTaskOwner.h"

#include <algorithm>
#include <utility>

#include "simplethreads/framework/uSimpleUI.h"
#include "simplethreads/tasks/uTask.h"

namespace simplethreads {
namespace detail {

bool TOwnerState::Adopt(const std::shared_ptr<TTaskCore>& Task) {
  // The references the pruning takes are dropped after the lock: the last
  // one destroys a task's state, and with it what its work captured, which
  // may call back into this library.
  std::vector<std::shared_ptr<TTaskCore>> Looked;
  platform::TLockGuard Guard(FLock);
  if (FClosed) return false;
  // Ended tasks are pruned whenever the list has doubled since the last
  // pruning, so that a long-lived owner's list stays as long as its live tasks.
  if (FTasks.size() >= FPruneAt) {
    std::erase_if(FTasks, [&Looked](const std::weak_ptr<TTaskCore>& Weak) {
      auto Strong = Weak.lock();
      const bool Ended = !Strong || Strong->Status() != TTaskStatus::Running;
      if (Strong) Looked.push_back(std::move(Strong));
      return Ended;
    });
    FPruneAt = std::max<std::size_t>(16, 2 * FTasks.size());
  }
  FTasks.push_back(Task);
  return true;
}

void TOwnerState::Close() {
  Alive = false;
  std::vector<std::weak_ptr<TTaskCore>> Tasks;
  {
    platform::TLockGuard Guard(FLock);
    FClosed = true;
    Tasks.swap(FTasks);
  }
  std::vector<std::shared_ptr<TTaskCore>> Live;
  for (const auto& Weak : Tasks)
    if (auto Task = Weak.lock()) Live.push_back(std::move(Task));
  CancelAll(Live);
}

}  // namespace detail

TTaskOwner::TTaskOwner() : FState(std::make_shared<detail::TOwnerState>()) {}

TTaskOwner::~TTaskOwner() { FState->Close(); }

void TTaskOwner::Post(TJobEvent Action) const {
  // The item holds the shared state, not the owner: the owner may be gone by
  // the delivery, which then only releases the action.
  TSimpleUI::Post([State = FState, Action = std::move(Action)] {
    if (State->Alive && Action) Action();
  });
}

}  // namespace simplethreads
