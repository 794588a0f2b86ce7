// SPDX-License-Identifier: MIT
// The lock word: a copy of TCriticalSection (Enter and Leave in
// platform/include/simplethreads/platform/Lock.h, EnterContended in
// platform/src/Lock.cpp), its wait word the checker's. When the lock changes,
// change this copy too. Its poll before the sleep is the checker's (Checked.h:
// two looks, so that the search covers a poll that takes the lock and one
// that gives up); the lock's own poll is bounded by time.
//
// Three threads enter, add one to a count, and leave. Checked: never two in
// the lock at once (the count is a checked variable: two unordered accesses
// are a data race), the count ends at three, and a thread asleep on the lock
// is always woken (a lost wake-up is a deadlock). Three threads, because the
// mark of a sleeper matters only when one thread sleeps while another takes
// the lock that a third has left.
#include "Checked.h"

namespace {

#ifdef MUTANT_ENTER_RELAXED
constexpr std::memory_order EnterOrder = std::memory_order_relaxed;
#else
constexpr std::memory_order EnterOrder = std::memory_order_acquire;
#endif
#ifdef MUTANT_LEAVE_RELAXED
constexpr std::memory_order LeaveOrder = std::memory_order_relaxed;
#else
constexpr std::memory_order LeaveOrder = std::memory_order_release;
#endif
#ifdef MUTANT_SLEEP_RELAXED
constexpr std::memory_order SleepOrder = std::memory_order_relaxed;
#else
constexpr std::memory_order SleepOrder = std::memory_order_acquire;
#endif

class TCriticalSection {
 public:
  void Enter() {
    std::uint32_t Seen = Free;
    if (!FState.compare_exchange_strong(Seen, Held, EnterOrder, std::memory_order_relaxed)) {
      EnterContended();
    }
  }
  void Leave() {
#ifdef MUTANT_LEAVE_NO_WAKE
    FState.exchange(Free, LeaveOrder);
#else
    if (FState.exchange(Free, LeaveOrder) == Sleepers) WakeSleeper();
#endif
  }

 private:
  static constexpr std::uint32_t Free = 0;
  static constexpr std::uint32_t Held = 1;
  static constexpr std::uint32_t Sleepers = 2;
#ifdef MUTANT_SLEEPER_TAKES_HELD
  static constexpr std::uint32_t SleeperTakes = Held;
#else
  static constexpr std::uint32_t SleeperTakes = Sleepers;
#endif

  void EnterContended() {
    const auto Take = [this] {
      std::uint32_t Seen = FState.load(std::memory_order_relaxed);
      return Seen == Free &&
             FState.compare_exchange_weak(Seen, Held, EnterOrder, std::memory_order_relaxed);
    };
    if (checked::TCheckedSync::SpinUntil(Take, std::chrono::nanoseconds{})) return;
    while (FState.exchange(SleeperTakes, SleepOrder) != Free) {
      checked::TWaitTable::WaitWhileEqual(FState, Sleepers);
    }
  }
  void WakeSleeper() noexcept { checked::TWaitTable::WakeOne(&FState); }

  checked::TAtomic<std::uint32_t> FState{Free};
};

struct TLockTest : rl::test_suite<TLockTest, 3> {
  checked::TWaitScope Table;
  TCriticalSection Lock;
  checked::TChecked<int> Count{0};
  checked::TAtomic<int> Left{3};

  void thread(unsigned) {
    Lock.Enter();
    Count.Set(Count.Get() + 1);
    Lock.Leave();
    // The last to leave looks at the count: it has entered after the others.
    if (Left.fetch_add(-1, std::memory_order_acq_rel) == 1) {
      Lock.Enter();
      RL_ASSERT(Count.Get() == 3);
      Lock.Leave();
    }
  }
};

}  // namespace

int main(int Argc, char** Argv) { return checked::Run<TLockTest>(Argc, Argv); }
