// SPDX-License-Identifier: MIT
// A console program whose work is written straight down as coroutines: each
// count starts on the main thread, moves to a worker for the counting
// (reporting its progress there), and comes back to the main thread to print,
// all in one function. The main thread runs a small event loop on the
// descriptor bridge, as the console example does. No toolkit.
//
// It counts the primes below four limits, one coroutine awaiting the next,
// then shows that a coroutine whose owner goes while it waits for the worker
// is dropped: its locals are destroyed and its awaiter sees a cancellation.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>

#include <simplethreads/framework/uSimpleThread.h>
#include <simplethreads/framework/uSimpleUI.h>
#include <simplethreads/platform/Event.h>
#include <simplethreads/platform/MainThread.h>
#include <simplethreads/pollbridge/uPollBridge.h>
#include <simplethreads/tasks/uCoTask.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <poll.h>
#endif

using namespace simplethreads;

namespace {

// The main thread's loop: waits on the bridge and runs what it brings.
class TEventLoop {
 public:
  void Quit() { FQuit = true; }
  void Run() {
    while (!FQuit) {
#if defined(_WIN32)
      ::WaitForSingleObject(FBridge.Handle(), INFINITE);
#else
      pollfd Watched{FBridge.Descriptor(), POLLIN, 0};
      if (::poll(&Watched, 1, -1) < 0) continue;  // a signal: wait again
#endif
      FBridge.Dispatch();
    }
  }

 private:
  TPollBridge FBridge;
  std::atomic<bool> FQuit{false};
};

class TPrimeWorker final : public TSimpleThread {
 public:
  TPrimeWorker() : TSimpleThread(/*AInitCOM=*/false) {}
};

// Prints that it was destroyed: shows a dropped coroutine's locals going.
struct TNote {
  const char* What;
  ~TNote() { std::printf("%s\n", What); }
};

// One count, in one function: main thread, worker, main thread. The
// parameters are values (a coroutine keeps its parameters, and a reference
// could outlive what it names); the owner and worker outlive every count.
TCoTask<int> CountPrimes(TSimpleThread& Worker, const TTaskOwner& Owner, int Limit) {
  std::printf("counting primes below %d\n", Limit);  // on the main thread
  TTaskContext& Context = co_await ResumeOn(Worker, Owner);
  int Count = 0;  // on the worker: touches nothing of the main thread's
  for (int N = 2; N < Limit && !Context.Cancelled(); ++N) {
    bool Prime = true;
    for (int D = 2; D * D <= N && Prime; ++D) Prime = N % D != 0;
    Count += Prime ? 1 : 0;
  }
  co_await ResumeOnMain(Owner);  // back on the main thread
  std::printf("primes below %d: %d (%s)\n", Limit, Count,
              platform::IsMainThread() ? "printed on the main thread" : "printed off it");
  co_return Count;
}

// Every count, one after another, and then one dropped with its owner.
TCoTask<> Program(TSimpleThread& Worker, const TTaskOwner& Owner, TEventLoop& Loop) {
  int Total = 0;
  for (const int Limit : {10, 100, 1000, 10000})
    Total += co_await CountPrimes(Worker, Owner, Limit);
  std::printf("total: %d\n", Total);

  // A count for an owner that goes while the count waits for the worker,
  // which a task holds until then.
  platform::TEvent Hold;
  static_cast<void>(RunTask(Worker, Owner, [&Hold] { Hold.WaitFor(10000); }));
  auto* Brief = new TTaskOwner;
  auto Doomed = [](TSimpleThread& W, const TTaskOwner& O) -> TCoTask<int> {
    TNote Note{"dropped: the count's locals were destroyed, it never ran"};
    co_await ResumeOn(W, O);
    co_return 1;
  }(Worker, *Brief);
  delete Brief;  // the task is cancelled; the frame goes without resuming
  Hold.SetEvent();
  try {
    static_cast<void>(co_await Doomed);
  } catch (const ETaskCancelled&) {
    std::printf("its awaiter saw the cancellation\n");
  }
  Loop.Quit();
}

}  // namespace

int main() {
  platform::SetMainThread();  // this thread runs the loop and every delivery
  TEventLoop Loop;            // its bridge is the main thread's wake hook from here on
  {
    TSimpleUIScope Dispatcher;
    auto Worker = platform::MakeNamedThread<TPrimeWorker>("PrimeWorker");
    TTaskOwner Owner;
    const auto Run = Program(*Worker, Owner, Loop);
    Loop.Run();
    if (!Run.Done()) {
      std::printf("failed: the program's coroutine never ended\n");
      return 1;
    }
  }  // the owner, the worker, then the dispatcher go
  std::printf("done\n");
  return 0;
}
