// SPDX-License-Identifier: MIT
// The high-water gate: a copy of THighWaterGate
// (framework/include/simplethreads/framework/detail/uHighWaterGate.h: SetMark,
// Full, Wait, Dispatched, WakeWaiters), with its monitor made of the checker's
// mutex and condition variable, on the shipped delivery counts (DepthOf,
// CountPosted, CountDispatched). When the gate changes, change this copy too.
// The copy is of the gate with its lost wake-up fixed: SetMark's store of the
// mark and Dispatched's load of it sequentially consistent, so that a
// dispatcher that counts an item after a held poster has seen the lowered
// mark sees it too. With that pair relaxed (MUTANT_MARK_RELAXED) a poster
// held at the mark 3, lowered to 1, is never let go: the dispatcher keeps
// testing its wake condition against 3.
//
// A poster posts Items items as TSimpleUI::Post does (append and count under
// the queue's lock, Full there, Wait after it); the dispatcher takes them one
// at a time as DispatchNext does (take under the lock, count, Dispatched);
// with a third thread, the mark is lowered while the poster may be held.
// Checked: the poster is never held for ever (a lost wake-up shows as a
// deadlock: the poster waits for room, the dispatcher for an item) and the
// queue never holds more than the mark allows.
#include "simplethreads/framework/detail/uDeliveryCount.h"
// The checker's header comes after the shipped code (see Checked.h).
#include "Checked.h"

namespace {

using simplethreads::detail::TDeliveryCount;

#ifdef MUTANT_MARK_RELAXED
constexpr std::memory_order MarkOrder = std::memory_order_relaxed;
#else
constexpr std::memory_order MarkOrder = std::memory_order_seq_cst;
#endif
#ifdef MUTANT_WAITING_RELAXED
constexpr std::memory_order WaitingOrder = std::memory_order_relaxed;
#else
constexpr std::memory_order WaitingOrder = std::memory_order_seq_cst;
#endif

// TMonitor (platform/include/simplethreads/platform/Monitor.h: Enter, Leave,
// Wait, NotifyAll), on the checker's mutex and condition variable.
class TMonitor {
 public:
  void Enter() { FMutex.lock(); }
  void Leave() { FMutex.unlock(); }
  void Wait() {
    std::unique_lock<checked::TMutex> Held(FMutex, std::adopt_lock);
    FCond.wait(Held);
    static_cast<void>(Held.release());
  }
  void NotifyAll() { FCond.notify_all(); }

 private:
  checked::TMutex FMutex;
  checked::TCondition FCond;
};

class TMonitorGuard {
 public:
  explicit TMonitorGuard(TMonitor& Monitor) : FMonitor(Monitor) { FMonitor.Enter(); }
  ~TMonitorGuard() { FMonitor.Leave(); }

 private:
  TMonitor& FMonitor;
};

// The gate's code, in its order; FClosing and Close are left out (no
// destruction here).
class THighWaterGate {
 public:
  void SetMark(std::size_t Items) {
    FHighWater.store(Items, MarkOrder);
    WakeWaiters();
  }

  template <class TDepth>
  bool Full(const TDepth& Depth) const {
    const std::size_t Mark = FHighWater.load(std::memory_order_relaxed);
    return Mark > 0 && Depth() >= Mark;
  }

  template <class TDepth>
  void Wait(const TDepth& Depth) {
    TMonitorGuard Guard(FRoom);
    FRoomWaiters.Set(FRoomWaiters.Get() + 1);
    FRoomWaiting.store(true, WaitingOrder);
    for (;;) {
      const std::size_t Mark = FHighWater.load(std::memory_order_relaxed);
      if (Mark == 0 || Depth() < Mark) break;
      FRoom.Wait();
    }
    FRoomWaiters.Set(FRoomWaiters.Get() - 1);
    if (FRoomWaiters.Get() == 0) FRoomWaiting.store(false, WaitingOrder);
  }

  template <class TDepth>
  void Dispatched(const TDepth& Depth) {
    if (FRoomWaiting.load(WaitingOrder)) {
      const std::size_t Mark = FHighWater.load(MarkOrder);
      if (Mark == 0 || Depth() == (Mark - 1) / 2) WakeWaiters();
    }
  }

  explicit THighWaterGate(std::size_t Mark) : FHighWater(Mark) {}

 private:
  void WakeWaiters() {
    { TMonitorGuard Guard(FRoom); }
    FRoom.NotifyAll();
  }

  checked::TAtomic<std::size_t> FHighWater;
  TMonitor FRoom;
  checked::TChecked<int> FRoomWaiters{0};
  checked::TAtomic<bool> FRoomWaiting{false};
};

// Items posted, the mark at the start, and the mark a third thread sets
// meanwhile (0: no third thread).
template <int Items, std::size_t Mark, std::size_t Lowered>
struct TGateTest : rl::test_suite<TGateTest<Items, Mark, Lowered>, Lowered ? 3 : 2> {
  checked::TAtomic<std::size_t> Posted{0};
  checked::TAtomic<std::size_t> Taken{0};
  checked::TMutex QueueLock;
  checked::TCondition Kick;          // the dispatcher's wake-up
  checked::TChecked<int> Queued{0};  // the queue's length, under QueueLock
  THighWaterGate Gate{Mark};

  std::size_t Depth() const { return TDeliveryCount::DepthOf(Posted, Taken); }

  void thread(unsigned Index) {
    auto DepthOf = [this] { return Depth(); };
    if (Index == 0) {  // the poster
      for (int I = 0; I < Items; ++I) {
        bool Full = false;
        {
          std::lock_guard<checked::TMutex> Guard(QueueLock);
          // Held posters keep the queue at the mark, plus this one's item.
          RL_ASSERT(Queued.Get() <= static_cast<int>(Mark));
          Queued.Set(Queued.Get() + 1);
          TDeliveryCount::CountPosted(Posted);
          Full = Gate.Full(DepthOf);
        }
        Kick.notify_one();
        if (Full) Gate.Wait(DepthOf);
      }
    } else if (Index == 1) {  // the dispatcher
      for (int I = 0; I < Items; ++I) {
        {
          std::unique_lock<checked::TMutex> Guard(QueueLock);
          Kick.wait(Guard, [this] { return Queued.Get() > 0; });
          Queued.Set(Queued.Get() - 1);
        }
        TDeliveryCount::CountDispatched(Taken);
        Gate.Dispatched(DepthOf);
      }
    } else {  // TSimpleUI::SetHighWaterMark from another thread
      Gate.SetMark(Lowered);
    }
  }
};

}  // namespace

// gate lowered|fixed [search...]: the mark 3 lowered to 1 while three items
// are posted, or a mark of 1 that stays, with two items.
int main(int Argc, char** Argv) {
  const std::string Kind = Argc > 1 ? Argv[1] : "";
  if (Kind == "lowered") return checked::Run<TGateTest<3, 3, 1>>(Argc - 1, Argv + 1);
  if (Kind == "fixed") return checked::Run<TGateTest<2, 1, 0>>(Argc - 1, Argv + 1);
  std::cerr << "usage: " << Argv[0] << " lowered|fixed [search...]\n";
  return 2;
}
