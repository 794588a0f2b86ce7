#include "simplethreads/framework/uSimpleUI.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <thread>

#include "simplethreads/platform/MainThread.h"

#if defined(__SANITIZE_ADDRESS__)
#define SIMPLE_UI_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SIMPLE_UI_ASAN 1
#endif
#endif
#if defined(SIMPLE_UI_ASAN)
#include <sanitizer/asan_interface.h>
#endif

namespace simplethreads {

std::atomic<TSimpleUI*> SimpleUI{nullptr};

namespace {

// A recycled block is poisoned from its item's release to its reuse, so that
// the address sanitizer still reports a touch of a released item.
void Retire(void* Block) {
#if defined(SIMPLE_UI_ASAN)
  ASAN_POISON_MEMORY_REGION(Block, sizeof(TRimObject));
#else
  (void)Block;
#endif
}

void* Revive(void* Block) {
#if defined(SIMPLE_UI_ASAN)
  ASAN_UNPOISON_MEMORY_REGION(Block, sizeof(TRimObject));
#endif
  return Block;
}

// An item's storage from the heap, and a retired block given back to it.
void* NewBlock() { return ::operator new(sizeof(TRimObject)); }
void FreeBlock(void* Block) noexcept { ::operator delete(Revive(Block)); }

}  // namespace

TSimpleUI::TSimpleUI() : TSimpleThread(false), FDispatchJob([this] { DispatchNext(); }) {
  SetName("SimpleUI");  // the name its instance goes by
  FSpare.reserve(SpareCap);
  FSpent.reserve(SpentRun);
}

TSimpleUI::~TSimpleUI() {
  // The thread has ended. Posters waiting for room are sent on their way (their
  // items are released with the queue), and a poster that appended into an
  // empty queue finishes its kick, before any field goes.
  {
    std::unique_lock<std::mutex> Guard(FRoomMutex);
    FClosing = true;
    FRoomCond.notify_all();
    FRoomCond.wait(Guard, [this] { return FRoomWaiters == 0; });
  }
  // A poster counts itself before it leaves the lock: once this has had the
  // lock, every poster that will kick is counted.
  FList.Lock();
  FList.Unlock();
  while (FKickers.load(std::memory_order_acquire) > 0) std::this_thread::yield();
  // The items taken off the queue but not yet delivered come before those
  // still in it: they are released first, first to last (FList follows when
  // it is destroyed).
  for (std::size_t I = 0; I < FTaken.Count(); ++I) {
    try {
      TRimObject::Free(static_cast<TRimObject*>(FTaken.Get(I)));
    } catch (...) {
      // Released all the same; a destructor has nowhere to send the exception.
    }
  }
  FTaken.Clear();
  for (void* Block : FSpent) FreeBlock(Block);
  for (void* Block : FSpare) FreeBlock(Block);
}

void TSimpleUI::KeepSpent(void* Block) noexcept {
  Retire(Block);
  FSpent.push_back(Block);  // within the reserved capacity: never allocates
  if (FSpent.size() == SpentRun) ReturnSpent();
}

void TSimpleUI::ReturnSpent() noexcept {
  std::size_t Kept = 0;
  {
    platform::TLockGuard Guard(FList.FLock);
    Kept = std::min(FSpent.size(), SpareCap - FSpare.size());
    FSpare.insert(FSpare.end(), FSpent.end() - static_cast<std::ptrdiff_t>(Kept), FSpent.end());
    FSpareCount.store(FSpare.size(), std::memory_order_relaxed);
  }
  for (std::size_t I = 0; I + Kept < FSpent.size(); ++I) FreeBlock(FSpent[I]);
  FSpent.clear();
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
  TRimList& Queue = Dispatcher.FList;
  // The item's storage: a block a released item left (taken under the lock)
  // or, with none spare, one from the heap, allocated before the lock so that
  // posters hold it only for the append.
  void* Fresh = Dispatcher.FSpareCount.load(std::memory_order_relaxed) == 0 ? NewBlock() : nullptr;
  bool WasEmpty;
  bool Full;  // the queue reached the high-water mark with this item
  {
    platform::TLockGuard Guard(Queue.FLock);
    void* Block = Fresh;
    if (!Block && !Dispatcher.FSpare.empty()) {
      Block = Revive(Dispatcher.FSpare.back());
      Dispatcher.FSpare.pop_back();
      Dispatcher.FSpareCount.store(Dispatcher.FSpare.size(), std::memory_order_relaxed);
    }
    // The spare blocks went meanwhile (rare): one from the heap after all. A
    // failure leaves nothing changed.
    if (!Block) Block = NewBlock();
    // Moves only: cannot throw.
    auto* Item = new (Block) TRimObject(Data, std::move(OnExecute), std::move(OnFree));
    WasEmpty = Queue.Count() == 0;
    try {
      Queue.Add(Item);
    } catch (...) {
      // Not queued: the caller still owns Data, so the release action must not run.
      Item->FOnFree = nullptr;
      TRimObject::Free(Item);
      throw;
    }
    Dispatcher.FPosted.fetch_add(1, std::memory_order_seq_cst);
    // Without a mark a poster never reads the dispatcher's count.
    const std::size_t Mark = Dispatcher.FHighWater.load(std::memory_order_relaxed);
    Full = Mark > 0 && Dispatcher.Depth() >= Mark;
    // Counted before the lock is left, so that the destruction, which takes
    // the lock after the thread has ended, waits for the kick below.
    if (WasEmpty) Dispatcher.FKickers.fetch_add(1, std::memory_order_relaxed);
  }
  // The main thread is not woken ahead of the dispatcher here
  // (platform::ExpectMainThreadCall): its pass would have to poll for the
  // dispatcher's call, and that poll costs more processor time per isolated
  // item than the overlapped wake-up saves in latency.
  //
  // The wake-up comes after the lock is left, so that the dispatcher never
  // wakes only to block on it. Only a post into an empty queue kicks: behind
  // any other item the dispatcher is awake or about to be (it kicks itself
  // after every item), and takes this one in its turn. The dispatcher resets
  // its event before it reads the queue, so a kick that lands after it found
  // the queue empty wakes it again.
  if (WasEmpty) {
    Dispatcher.Kick();
    Dispatcher.FKickers.fetch_sub(1, std::memory_order_release);
  }
  if (Full) Dispatcher.WaitForRoom();
}

void TSimpleUI::WaitForRoom() {
  // The main thread runs the deliveries and the dispatcher makes them: either
  // waiting here would stop the very drain it waits for.
  if (platform::IsMainThread() || platform::TThread::Current() == this) return;
  std::unique_lock<std::mutex> Guard(FRoomMutex);
  ++FRoomWaiters;
  FRoomWaiting.store(true);
  FRoomCond.wait(Guard, [this] {
    const std::size_t Mark = FHighWater.load(std::memory_order_relaxed);
    return FClosing || Mark == 0 || Depth() < Mark;
  });
  if (--FRoomWaiters == 0) FRoomWaiting.store(false);
  if (FClosing) FRoomCond.notify_all();  // the destruction waits for the last one
}

void TSimpleUI::WakeRoomWaiters() {
  // Taking the lock orders this after a waiter's test of its condition: it
  // either sees the new depth or is already waiting for this notification.
  { std::lock_guard<std::mutex> Guard(FRoomMutex); }
  FRoomCond.notify_all();
}

void TSimpleUI::SetHighWaterMark(std::size_t Items) {
  TSimpleUI& Dispatcher = Instance();
  Dispatcher.FHighWater.store(Items, std::memory_order_relaxed);
  // A lower or no mark may free some who wait; they look again.
  Dispatcher.WakeRoomWaiters();
}

std::size_t TSimpleUI::HighWaterMark() {
  return Instance().FHighWater.load(std::memory_order_relaxed);
}

std::size_t TSimpleUI::Queued() { return Instance().Depth(); }

std::size_t TSimpleUI::Depth() const {
  // FPosted read between two equal readings of FDispatched is the depth at
  // the moment of that read: a snapshot, never an overestimate made of a
  // stale count. Only the dispatcher moves FDispatched, one item at a time,
  // so a retry is rare and costs it nothing.
  std::size_t Dispatched = FDispatched.load(std::memory_order_seq_cst);
  for (;;) {
    const std::size_t Posted = FPosted.load(std::memory_order_seq_cst);
    const std::size_t Again = FDispatched.load(std::memory_order_seq_cst);
    if (Again == Dispatched) return Posted - Dispatched;
    Dispatched = Again;
  }
}

void TSimpleUI::Kick() { PostJob(FDispatchJob); }

void TSimpleUI::DispatchNext() {
  // The items are taken off the shared queue in batches, all that are queued
  // at once, so that the dispatcher takes the lock once per batch rather than
  // once per item however hard the posters press on it; they are delivered
  // from FTaken one per pass, in posting order.
  if (FTaken.Count() == 0) {
    FList.Lock();
    FList.Swap(FTaken);
    FList.Unlock();
    if (FTaken.Count() == 0) {  // queue empty: sleep until the next post
      ReturnSpent();
      return;
    }
  }
  auto* Item = static_cast<TRimObject*>(FTaken.Get(0));
  FTaken.Delete(0);
  // A store, not a read-modify-write of a count the posters share: under a
  // flood that line would be taken from the dispatcher at every item.
  const std::size_t Dispatched = FDispatched.load(std::memory_order_relaxed) + 1;
  FDispatched.store(Dispatched, std::memory_order_seq_cst);
  // Dekker-style with WaitForRoom: the count is stored before the waiters are
  // looked at, a waiter counts itself before it looks at the depth.
  // Held posters are woken once the queue has drained to half the mark, not
  // at every item below it: a wake-up of every held poster per item would
  // cost more than the deliveries. The depth falls by one per item taken, so
  // a drain from the mark passes that point here (or, with posts landing
  // meanwhile, a later drain does: once every poster is held, nothing else
  // moves the depth).
  if (FRoomWaiting.load(std::memory_order_seq_cst)) {
    const std::size_t Mark = FHighWater.load(std::memory_order_relaxed);
    if (Mark == 0 || Depth() == (Mark - 1) / 2) WakeRoomWaiters();
  }
  // Whether more items are queued: FTaken says so without touching the
  // posters' lines; only when it is empty is their count read.
  const bool MoreQueued =
      FTaken.Count() > 0 || FPosted.load(std::memory_order_relaxed) > Dispatched;

  std::exception_ptr Failure;
  try {
    // With more items queued the next call follows at once: the main thread
    // waits for it instead of going back to its event loop in between. The
    // plain-function form hands the item over whole, with nothing to copy.
    platform::Synchronize([](void* Delivered) { static_cast<TRimObject*>(Delivered)->DoExecute(); },
                          Item, MoreQueued);
  } catch (...) {
    Failure = std::current_exception();
  }
  // Released on every path, here on the dispatcher thread: destroyed (its
  // release action runs), its storage kept for posters.
  try {
    Item->~TRimObject();
  } catch (...) {
    if (!Failure) Failure = std::current_exception();
  }
  KeepSpent(Item);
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

}  // namespace simplethreads
