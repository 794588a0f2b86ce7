// SPDX-License-Identifier: MIT
// The completion word: platform/src/Completion.h, the shipped code, run by the
// checker. The main thread writes the call's answer and completes; the caller
// waits (polling first, or not), reads the answer and destroys the completion
// at once, as a caller returning from a main-thread call does while Complete
// may still be running. Checked: the answer is seen (no data race on it, the
// value the main thread wrote), the caller always wakes (no deadlock), and
// Complete touches nothing of the completion once the caller may free it.
#include "Completion.h"
// The checker's header comes after the shipped code (see Checked.h).
#include "Checked.h"

namespace {

using TCompletion = simplethreads::platform::detail::TBasicCompletion<checked::TCheckedSync>;

template <bool Polls>
struct TCompletionTest : rl::test_suite<TCompletionTest<Polls>, 2> {
  checked::TWaitScope Table;
  checked::TChecked<int> Answer;
  TCompletion* Done = nullptr;

  void before() { Done = new TCompletion; }

  void thread(unsigned Index) {
    if (Index == 0) {  // the main thread
      Answer.Set(42);
      Done->Complete();
    } else {  // the caller
      Done->Wait(Polls ? std::chrono::microseconds(1) : std::chrono::nanoseconds::zero());
      RL_ASSERT(Answer.Get() == 42);
      delete Done;
    }
  }
};

}  // namespace

// completion [polls|sleeps] [search...]: with or without the caller's poll.
int main(int Argc, char** Argv) {
  const std::string Kind = Argc > 1 ? Argv[1] : "";
  if (Kind == "polls") return checked::Run<TCompletionTest<true>>(Argc - 1, Argv + 1);
  if (Kind == "sleeps") return checked::Run<TCompletionTest<false>>(Argc - 1, Argv + 1);
  std::cerr << "usage: " << Argv[0] << " polls|sleeps [search...]\n";
  return 2;
}
