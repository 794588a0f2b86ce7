#include "simplethreads/platform/Thread.h"

#include "simplethreads/platform/MainThread.h"

#include <stdexcept>

namespace platform {
namespace {

thread_local TThread* CurrentThread = nullptr;

}  // namespace

TThread* TThread::Current() noexcept { return CurrentThread; }

TThread::~TThread() {
  Terminate();
  WaitFor();
}

void TThread::Start() {
  std::lock_guard<std::mutex> Guard(FJoinLock);
  try {
    FHandle = std::thread([this] { Run(); });
  } catch (...) {
    // No thread: there is nothing to wait for.
    FFinished.store(true);
    throw;
  }
}

void TThread::Run() noexcept {
  CurrentThread = this;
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

}  // namespace platform
