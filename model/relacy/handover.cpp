// SPDX-License-Identifier: MIT
// The hand-over slot: platform/src/BasicHandOverSlot.h (THandOverSlot), the shipped code, run
// by the checker. The main thread opens the slot, polls for any length,
// closes it, and runs and completes a call that was handed over (leaving the
// slot open for the next one while another is expected), as CheckSynchronize
// does; two callers race to hand a call over, each trying again until the
// slot takes it, as a refused caller would queue it instead. Each caller
// writes its call's argument before handing it over and reads the answer
// after. Checked: every call runs once, reads its caller's argument, and its
// caller sees the answer (no data race on either, the values written), and
// every caller wakes (no deadlock), whether it polls for the answer or sleeps.
// The slot's code itself (HandOverSlot.h only instantiates it), so that a
// mutant copy of it is found first.
#include "BasicHandOverSlot.h"
// The checker's header comes after the shipped code (see Checked.h).
#include "Checked.h"

namespace {

using TSlot = simplethreads::platform::detail::TBasicHandOverSlot<checked::TCheckedSync>;

constexpr unsigned Callers = 2;

struct TCall {
  checked::TChecked<int> Argument;
  checked::TChecked<int> Answer;
  checked::TChecked<int> Runs;
};

void RunCall(void* Data) {
  auto& Call = *static_cast<TCall*>(Data);
  Call.Runs.Set(Call.Runs.Get() + 1);
  Call.Answer.Set(Call.Argument.Get() * 10);
}

struct THandOverTest : rl::test_suite<THandOverTest, Callers + 1> {
  TSlot Slot;
  TCall Calls[Callers];

  void thread(unsigned Index) {
    if (Index == 0) {
      Serve();
      return;
    }
    TCall& Call = Calls[Index - 1];
    Call.Argument.Set(static_cast<int>(Index));
    while (!Slot.TryHandOver(&RunCall, &Call, false, std::chrono::microseconds(1))) {
      rl::yield(1, RL_INFO);
    }
    RL_ASSERT(Call.Answer.Get() == static_cast<int>(Index) * 10);
    RL_ASSERT(Call.Runs.Get() == 1);
  }

  // The main thread: CheckSynchronize's open, poll, close, run and complete.
  // For each call, one poll that ends at once (its close races the claims)
  // and, if it found nothing, one that lasts until a caller has claimed.
  void Serve() {
    bool Open = false;
    for (unsigned Served = 0; Served < Callers;) {
      if (!Open) Slot.Open();
      Open = false;
      if (!Slot.Close()) {
        Slot.Open();
        while (Slot.IsOpen()) rl::yield(1, RL_INFO);
        RL_ASSERT(Slot.Close());
      }
      Slot.Run();
      ++Served;
      Open = Served < Callers;
      Slot.Complete(Open);
    }
  }
};

}  // namespace

int main(int Argc, char** Argv) { return checked::Run<THandOverTest>(Argc, Argv); }
