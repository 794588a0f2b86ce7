// SPDX-License-Identifier: MIT
#include "simplethreads/framework/uSimpleUI.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>

#include "simplethreads/platform/CacheLine.h"
#include "simplethreads/platform/MainThread.h"

namespace simplethreads {

std::atomic<TSimpleUI*> SimpleUI{nullptr};

using detail::TBlockRecycler;

namespace {

// The calls of the static entries (Post, Flush, SetHighWaterMark,
// HighWaterMark, Queued) under way: each counts itself before it reads
// SimpleUI and uncounts itself after its last touch of the dispatcher it
// read. The destruction clears SimpleUI first, then waits for zero: a call
// that read the pointer is counted, and one counted too late reads null. On a
// line of its own: every post writes it, and nothing else should move with it.
struct alignas(platform::CacheLineSize) TEntryCount {
  std::atomic<int> Calls{0};
};
TEntryCount Entries;

// Whether the line naming the missing scope has been written: once per
// process is enough to name the mistake, and a poster that retries, or posts
// racing the end of the program, should not flood the stream. Relaxed: it
// orders nothing.
std::atomic<bool> MissingScopeReported{false};

// Main thread only: how many execute actions it is running now (nested ones
// count: an action may pump, and the pump may deliver the next item). Flush
// and the scope's destruction cannot finish inside one, since both wait for
// the delivery that is running them.
int DeliveriesRunning = 0;
// Main thread only: how many Flush calls it is running now. The scope's
// destruction waits for every call of an entry to end, so it cannot run
// inside one (a main-thread call that Flush's pump runs could reach it).
int FlushesRunning = 0;

// Ends the program with one line on the standard error stream: for a misuse
// that would otherwise hang for ever inside a destructor, which has no caller
// to throw to.
[[noreturn]] void Fatal(const char* Line) {
  std::fputs(Line, stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  std::abort();
}

// One call of an entry: counted for its whole length. Construct it first in
// the entry, before anything reads the dispatcher.
class TEntry {
 public:
  // Seq_cst, both the count here and the load of SimpleUI, against the
  // destruction's seq_cst store of null and load of the count (Dekker's
  // pattern): either this load reads null, or the destruction's load sees
  // this call counted and waits for it. A call that read null uncounts itself
  // at once, so that callers failing in a loop hold the destruction up for no
  // longer than these three steps each.
  TEntry() noexcept {
    Entries.Calls.fetch_add(1, std::memory_order_seq_cst);
    FDispatcher = SimpleUI.load(std::memory_order_seq_cst);
    if (!FDispatcher) Entries.Calls.fetch_sub(1, std::memory_order_relaxed);  // touched nothing
  }
  // Release, paired with the destruction's load of the count: every touch of
  // the dispatcher this call made happens before its fields go.
  ~TEntry() {
    if (FDispatcher) Entries.Calls.fetch_sub(1, std::memory_order_release);
  }
  TEntry(const TEntry&) = delete;
  TEntry& operator=(const TEntry&) = delete;

  // The dispatcher, which stays until this call ends; without one, names the
  // missing scope on the standard error stream and throws std::logic_error.
  TSimpleUI& Dispatcher(const char* What) const {
    if (FDispatcher) return *FDispatcher;
    const std::string Line = std::string("simplethreads: ") + What +
                             " with no dispatcher: make a TSimpleUIScope on the main thread before "
                             "anything posts, and destroy it after the last post";
    if (!MissingScopeReported.exchange(true, std::memory_order_relaxed)) {
      std::fputs((Line + '\n').c_str(), stderr);
      std::fflush(stderr);
    }
    throw std::logic_error(Line);
  }

 private:
  TSimpleUI* FDispatcher;  // null: none when the call began
};

// Raises one of the main thread's counts above for as long as it lives, on
// every path out. Main thread only, like the counts.
class TRunning {
 public:
  explicit TRunning(int& Count) noexcept : FCount(Count) { ++FCount; }
  ~TRunning() { --FCount; }
  TRunning(const TRunning&) = delete;
  TRunning& operator=(const TRunning&) = delete;

 private:
  int& FCount;
};

}  // namespace

TSimpleUI::TSimpleUI() : TSimpleThread(false), FDispatchJob([this] { DispatchNext(); }) {
  SetName("SimpleUI");  // the name its instance goes by
}

// Modelled by model/dispatcher.pml, process Main (with STOP): change both.
TSimpleUI::~TSimpleUI() {
  // The thread has ended. Posters waiting for room are sent on their way (their
  // items are released with the queue; one that reaches the gate later finds
  // it closed and passes), and a poster that appended into an empty queue
  // finishes its kick, before any field goes.
  FGate.Close();
  // SimpleUI is null by now: a call of an entry that read this dispatcher is
  // counted, and one that counts itself from here on reads null. Wait for
  // those counted to end (a post's kick, its wait for room, which Close has
  // ended, a Flush, whose wait ended with the thread). Seq_cst: the load half
  // of the Dekker pattern with the entries (TEntry), and an acquire that
  // pairs with their release when they end.
  while (Entries.Calls.load(std::memory_order_seq_cst) > 0) std::this_thread::yield();
  // The items taken off the queue but not yet delivered come before those
  // still in it: they are released first, first to last (FList follows when
  // it is destroyed, after FSpent and FSpare have freed their blocks).
  for (std::size_t I = 0; I < FTaken.Count(); ++I) {
    try {
      TRimObject::Free(static_cast<TRimObject*>(FTaken.Get(I)));
    } catch (...) {
      // Released all the same; a destructor has nowhere to send the exception.
    }
  }
  FTaken.Clear();
}

// Modelled by model/dispatcher.pml, process Poster: change both.
void TSimpleUI::Post(void* Data, TDataEvent OnExecute, TDataEvent OnFree) {
  const TEntry Entry;  // the destruction waits until this call ends
  TSimpleUI& Dispatcher = Entry.Dispatcher("TSimpleUI::Post");
  // Allocate: with no spare block a released item left, one from the heap,
  // before the lock, so that posters hold it only for the append.
  void* const Fresh = Dispatcher.FSpare.Empty() ? TBlockRecycler::NewBlock() : nullptr;
  // Append, under the queue's lock.
  const TAppended Appended =
      Dispatcher.Append(Fresh, Data, std::move(OnExecute), std::move(OnFree));
  // Kick. The main thread is not woken ahead of the dispatcher here: its
  // pass would have to poll for the dispatcher's call, and that poll costs
  // more processor time per isolated item than the overlapped wake-up saves
  // in latency.
  //
  // The wake-up comes after the lock is left, so that the dispatcher never
  // wakes only to block on it. Only a post into an empty queue kicks: behind
  // any other item the dispatcher is awake or about to be (it kicks itself
  // after every item), and takes this one in its turn. The dispatcher resets
  // its event before it reads the queue, so a kick that lands after it found
  // the queue empty wakes it again.
  if (Appended.WasEmpty) Dispatcher.Kick();
  // Wait, at the high-water mark.
  if (Appended.Full) Dispatcher.WaitForRoom();
}  // the last touch of the dispatcher: from here on it may be destroyed

inline TSimpleUI::TAppended TSimpleUI::Append(void* Fresh, void* Data, TDataEvent&& OnExecute,
                                              TDataEvent&& OnFree) {
  platform::TLockGuard Guard(FList.FLock);
  // Fresh, else a spare block, else (the spare blocks went meanwhile: rare)
  // one from the heap after all. A failure leaves nothing changed.
  void* Block = Fresh ? Fresh : FSpare.Take(FList.FLock);
  if (!Block) Block = TBlockRecycler::NewBlock();
  // Moves only: cannot throw.
  auto* Item = new (Block) TRimObject(Data, std::move(OnExecute), std::move(OnFree));
  const bool WasEmpty = FList.Count() == 0;
  try {
    FList.Add(Item);
  } catch (...) {
    // Not queued: the caller still owns Data, so the release action must not run.
    Item->FOnFree = nullptr;
    TRimObject::Free(Item);
    throw;
  }
  FPosted.Count(FList.FLock);
  return {WasEmpty, FGate.Full([this] { return Depth(); })};
}

// Modelled by model/dispatcher.pml, process Poster (with MARK): change both.
void TSimpleUI::WaitForRoom() {
  // The main thread runs the deliveries and the dispatcher makes them: either
  // waiting here would stop the very drain it waits for.
  if (platform::IsMainThread() || platform::TThread::Current() == this) return;
  FGate.Wait([this] { return Depth(); });
}

void TSimpleUI::SetHighWaterMark(std::size_t Items) {
  const TEntry Entry;
  Entry.Dispatcher("TSimpleUI::SetHighWaterMark").FGate.SetMark(Items);
}

std::size_t TSimpleUI::HighWaterMark() {
  const TEntry Entry;
  return Entry.Dispatcher("TSimpleUI::HighWaterMark").FGate.Mark();
}

std::size_t TSimpleUI::Queued() {
  const TEntry Entry;
  return Entry.Dispatcher("TSimpleUI::Queued").Depth();
}

// Modelled by model/dispatcher.pml, inline kick(): change both.
void TSimpleUI::Kick() { PostJob(FDispatchJob); }

// Modelled by model/dispatcher.pml, process Dispatcher: change both.
void TSimpleUI::DispatchNext() {
  // Each item makes its own trip through the job slot (the kick at the end),
  // instead of a loop here, for what TSimpleThread::RunLoop does between two
  // jobs:
  //   - it tests Terminated() before and after every job, so a stop
  //     (StopThread: terminate, wake, join) ends the deliveries between two
  //     items, after the one under way (or one more, if the request lands
  //     just after the test); what is still queued is released, unexecuted,
  //     by the destruction;
  //   - it is the one place that waits (on the wake event) and that reports a
  //     failure: a std::exception from an item leaves here after the self-kick
  //     and becomes a report on OnMessage, and the next item follows; any
  //     other exception object ends the thread, as from any job;
  //   - a post's kick and the self-kick store the same job, so a kick that
  //     lands during a delivery coalesces with it instead of adding a pass.
  //
  // The items are taken off the shared queue in batches, all that are queued
  // at once, so that the dispatcher takes the lock once per batch rather than
  // once per item however hard the posters press on it; they are delivered
  // from FTaken one per pass, in posting order.
  if (FTaken.Count() == 0) {
    FList.Lock();
    FList.Swap(FTaken);
    FList.Unlock();
    if (FTaken.Count() == 0) {  // queue empty: sleep until the next post
      FSpent.Return(FSpare, FList.FLock);
      return;
    }
  }
  auto* Item = static_cast<TRimObject*>(FTaken.Get(0));
  FTaken.Delete(0);
  const std::size_t Dispatched = FDispatched.Count();
  // The count is stored before the gate looks for held posters, a waiter
  // counts itself before it looks at the depth.
  FGate.Dispatched([this] { return Depth(); });
  // Whether more items are queued: FTaken says so without touching the
  // posters' lines; only when it is empty is their count read.
  const bool MoreQueued = FTaken.Count() > 0 || FPosted.Relaxed() > Dispatched;

  std::exception_ptr Failure;
  try {
    // With more items queued the next call follows at once: the main thread
    // waits for it instead of going back to its event loop in between. The
    // plain-function form hands the item over whole, with nothing to copy.
    platform::Synchronize(
        [](void* Delivered) {
          const TRunning Running(DeliveriesRunning);
          static_cast<TRimObject*>(Delivered)->DoExecute();
        },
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
  FSpent.Keep(Item, FSpare, FList.FLock);
  Kick();  // the next item is taken on the next pass, even after a failure
  if (Failure) std::rethrow_exception(Failure);  // reported by the worker loop
}

void TSimpleUI::Flush() {
  const TEntry Entry;  // counted across the wait: the destruction waits for it
  TSimpleUI& Dispatcher = Entry.Dispatcher("TSimpleUI::Flush");
  if (platform::TThread::Current() == &Dispatcher) {
    throw std::logic_error("TSimpleUI::Flush: called on the dispatcher thread");
  }
  // Inside an execute action the barrier would queue behind the very item
  // that waits for it, and the dispatcher waits for that item: for ever.
  if (platform::IsMainThread() && DeliveriesRunning > 0) {
    throw std::logic_error("TSimpleUI::Flush: called inside a delivery (an execute action)");
  }
  // A barrier item: its release action runs once every item before it has
  // been delivered and released. The flag is shared with the item, which may
  // outlive this call if the dispatcher thread ends first.
  auto Released = std::make_shared<std::atomic<bool>>(false);
  Post(nullptr, nullptr, [Released](void*) {
    Released->store(true);
    platform::NotifyMainThread();
  });
  const auto Done = [&] { return Released->load() || Dispatcher.Finished(); };
  if (platform::IsMainThread()) {
    const TRunning Running(FlushesRunning);
    platform::PumpUntil(Done);
  } else {
    platform::PumpUntil(Done);
  }
}

TSimpleUIScope::TSimpleUIScope() : FDispatcher(platform::MakeThread<TSimpleUI>()) {
  TSimpleUI* Expected = nullptr;
  if (!SimpleUI.compare_exchange_strong(Expected, FDispatcher.get())) {
    throw std::logic_error("TSimpleUIScope: a dispatcher already exists");
  }
}

// Modelled by model/dispatcher.pml, process Main (with STOP): change both.
TSimpleUIScope::~TSimpleUIScope() {
  // The join waits for the delivery under way, and the wait for the entries'
  // calls for every Flush: neither can end if this runs inside them.
  if (DeliveriesRunning > 0) {
    Fatal(
        "simplethreads: a TSimpleUIScope destroyed inside a delivery (an execute action) would "
        "wait for that delivery for ever");
  }
  if (FlushesRunning > 0) {
    Fatal(
        "simplethreads: a TSimpleUIScope destroyed inside TSimpleUI::Flush would wait for that "
        "Flush for ever");
  }
  // A post made during the join still finds the dispatcher and is released
  // with the rest; one that reads SimpleUI after it fails cleanly, and one
  // that read it before is waited for by the dispatcher's destruction.
  FDispatcher->StopThread();
  // Seq_cst: the store half of the Dekker pattern with the entries (TEntry).
  SimpleUI.store(nullptr, std::memory_order_seq_cst);
  FDispatcher.reset();  // releases every item still queued, first to last
}

}  // namespace simplethreads
