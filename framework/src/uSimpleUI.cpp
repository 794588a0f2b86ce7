#include "simplethreads/framework/uSimpleUI.h"

#include <atomic>
#include <exception>
#include <memory>
#include <stdexcept>

#include "simplethreads/platform/MainThread.h"

std::atomic<TSimpleUI*> SimpleUI{nullptr};

TRimObject::~TRimObject() noexcept(false) {
  if (FOnFree) FOnFree(FData);
}

void TRimObject::DoExecute() {
  if (FOnExecute) FOnExecute(FData);
}

void TRimList::FreeItem(void* Item) { delete static_cast<TRimObject*>(Item); }

TSimpleUI::TSimpleUI() : TSimpleThread(false), FDispatchJob([this] { DispatchNext(); }) {
  SetName("SimpleUI");  // the name its instance goes by
}

namespace {

TSimpleUI& Instance() {
  TSimpleUI* Dispatcher = SimpleUI.load(std::memory_order_acquire);
  if (!Dispatcher) throw std::logic_error("TSimpleUI: no dispatcher (SimpleUI) exists");
  return *Dispatcher;
}

}  // namespace

void TSimpleUI::Post(void* Data, TDataEvent OnExecute, TDataEvent OnFree) {
  TSimpleUI& Dispatcher = Instance();
  // Made before the lock is taken, so that posters hold it only for the
  // append and the wake-ups.
  auto* Item = new TRimObject(Data, std::move(OnExecute), std::move(OnFree));
  TRimList& Queue = Dispatcher.FList;
  bool WasEmpty;
  {
    platform::TLockGuard Guard(Queue.FLock);
    WasEmpty = Queue.Count() == 0;
    try {
      Queue.Add(Item);
    } catch (...) {
      // Not queued: the caller still owns Data, so the release action must not run.
      Item->FOnFree = nullptr;
      delete Item;
      throw;
    }
    // Into an empty queue, the dispatcher was most likely asleep: the main
    // thread is woken now, so that its wake-up and the dispatcher's overlap
    // instead of following each other; it comes first because the first
    // thread woken from here is the one that wakes fastest. Behind a busy
    // queue the dispatcher's own call is already on its way.
    if (WasEmpty) platform::ExpectMainThreadCall();
    // Kicked with the lock held: the dispatcher cannot take this item, finish
    // the pass and go to sleep between the append and the wake-up.
    Dispatcher.Kick();
  }
}

void TSimpleUI::Kick() { PostJob(FDispatchJob); }

void TSimpleUI::DispatchNext() {
  FList.Lock();
  auto* Item = static_cast<TRimObject*>(FList.PopFirst());
  FList.Unlock();
  if (!Item) return;  // queue empty: sleep until the next post

  std::exception_ptr Failure;
  try {
    TRimObject* const Delivered = Item;
    platform::Synchronize([Delivered] { Delivered->DoExecute(); });
  } catch (...) {
    Failure = std::current_exception();
  }
  // Released on every path, here on the dispatcher thread.
  try {
    delete Item;
  } catch (...) {
    if (!Failure) Failure = std::current_exception();
  }
  Kick();  // the next item is taken on the next pass, even after a failure
  if (Failure) std::rethrow_exception(Failure);  // reported by the worker loop
}

void TSimpleUI::Flush() {
  TSimpleUI& Dispatcher = Instance();
  if (platform::TThread::Current() == &Dispatcher) {
    throw std::logic_error("TSimpleUI::Flush: called on the dispatcher thread");
  }
  // A barrier item: its release action runs once every item before it has
  // been delivered and released. The flag is shared with the item, which may
  // outlive this call if the dispatcher thread ends first.
  auto Released = std::make_shared<std::atomic<bool>>(false);
  Post(nullptr, nullptr, [Released](void*) {
    Released->store(true);
    platform::NotifyMainThread();
  });
  platform::PumpUntil([&] { return Released->load() || Dispatcher.Finished(); });
}

TSimpleUIScope::TSimpleUIScope() : FDispatcher(platform::MakeThread<TSimpleUI>()) {
  TSimpleUI* Expected = nullptr;
  if (!SimpleUI.compare_exchange_strong(Expected, FDispatcher.get())) {
    throw std::logic_error("TSimpleUIScope: a dispatcher already exists");
  }
}

TSimpleUIScope::~TSimpleUIScope() {
  // A post made during the join still finds the dispatcher and is released
  // with the rest; one made after it fails cleanly instead of reaching a
  // destroyed queue.
  FDispatcher->StopThread();
  SimpleUI.store(nullptr, std::memory_order_release);
  FDispatcher.reset();  // releases every item still queued, first to last
}
