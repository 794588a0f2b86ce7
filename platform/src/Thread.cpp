// SPDX-License-Identifier: MIT
#include "simplethreads/platform/Thread.h"

#include "simplethreads/platform/MainThread.h"
#include "simplethreads/platform/Text.h"

#include <stdexcept>
#include <typeinfo>

#include "SystemThreadName.h"

namespace simplethreads::platform {
namespace {

thread_local TThread* CurrentThread = nullptr;

}  // namespace

TThread* TThread::Current() noexcept { return CurrentThread; }

TThread::~TThread() {
  Terminate();
  WaitFor();
}

void TThread::SetName(std::string AName) {
  if (FStarted.load()) throw std::logic_error("TThread::SetName: the thread has already started");
  FName = std::move(AName);
}

void TThread::Start() {
  FStarted.store(true);
  std::lock_guard<std::mutex> Guard(FJoinLock);
  try {
    // Here the whole construction chain has run: the most derived class is
    // known. Naming allocates, so it is inside the guard too.
    if (FName.empty()) FName = ClassNameOf(typeid(*this));
    FHandle = std::thread([this] { Run(); });
  } catch (...) {
    // No thread: there is nothing to wait for.
    FFinished.store(true);
    throw;
  }
}

// Modelled by model/slot.pml, process Worker (also Dispatcher, dispatcher.pml): change both.
void TThread::Run() noexcept {
  CurrentThread = this;
  detail::SetSystemThreadName(FName);
  if (!Terminated()) {
    try {
      Execute();
    } catch (...) {
      FFatalException = std::current_exception();
    }
  }
  FFinished.store(true);
  // The object may be destroyed from here on: touch nothing of it.
  NotifyMainThread();
}

// Modelled by model/slot.pml, process Stopper (also Main, dispatcher.pml): change both.
void TThread::WaitFor() {
  if (Current() == this)
    throw std::logic_error("TThread::WaitFor: a thread cannot wait for its own end");
  // On the main thread this runs synchronised jobs while the body finishes;
  // elsewhere it blocks until Run's NotifyMainThread.
  PumpUntil([this] { return Finished(); });
  std::lock_guard<std::mutex> Guard(FJoinLock);
  if (FHandle.joinable()) FHandle.join();
}

std::exception_ptr TThread::FatalException() const {
  return Finished() ? FFatalException : nullptr;
}

}  // namespace simplethreads::platform
