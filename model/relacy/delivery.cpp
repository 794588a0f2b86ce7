// SPDX-License-Identifier: MIT
// The delivery counts: framework/include/simplethreads/framework/detail/
// uDeliveryCount.h, the shipped code (CountPosted, CountDispatched, DepthOf),
// run by the checker. A poster appends three items under the queue's lock,
// counting each; the dispatcher takes them one at a time under the lock and
// counts each taken; a reader (Flush, the test loop, the gate) reads the depth
// twice meanwhile. Checked: every depth read is one the queue really had at
// some moment, never more than the deepest it has been so far, so never a
// count that wrapped below zero or mixed an old count with a new one.
#include "simplethreads/framework/detail/uDeliveryCount.h"
// The checker's header comes after the shipped code (see Checked.h).
#include "Checked.h"

namespace {

using simplethreads::detail::TDeliveryCount;

constexpr int Items = 3;

struct TDeliveryTest : rl::test_suite<TDeliveryTest, 3> {
  checked::TAtomic<std::size_t> Posted{0};
  checked::TAtomic<std::size_t> Dispatched{0};
  checked::TMutex QueueLock;
  checked::TCondition Kick;          // the dispatcher's wake-up, for an item posted
  checked::TChecked<int> Queued{0};  // the queue's length, under QueueLock
  // No code: the true depth, and the deepest so far, as the threads move it.
  // Plain variables, which the checker does not make stale: each is set in
  // the same step as the count it follows.
  int Depth = 0;
  int Deepest = 0;

  void thread(unsigned Index) {
    if (Index == 0) {  // the poster: TSimpleUI::Post's append and count
      for (int I = 0; I < Items; ++I) {
        {
          std::lock_guard<checked::TMutex> Guard(QueueLock);
          Queued.Set(Queued.Get() + 1);
          TDeliveryCount::CountPosted(Posted);
          if (++Depth > Deepest) Deepest = Depth;
        }
        Kick.notify_one();
      }
    } else if (Index == 1) {  // the dispatcher: DispatchNext's take and count
      for (int Taken = 0; Taken < Items; ++Taken) {
        {
          std::unique_lock<checked::TMutex> Guard(QueueLock);
          Kick.wait(Guard, [this] { return Queued.Get() > 0; });
          Queued.Set(Queued.Get() - 1);
        }
        TDeliveryCount::CountDispatched(Dispatched);
        --Depth;
      }
    } else {  // a reader of the depth
      for (int I = 0; I < 2; ++I) {
        const std::size_t Read = TDeliveryCount::DepthOf(Posted, Dispatched);
        RL_ASSERT(Read <= static_cast<std::size_t>(Deepest));
      }
    }
  }
};

}  // namespace

int main(int Argc, char** Argv) { return checked::Run<TDeliveryTest>(Argc, Argv); }
