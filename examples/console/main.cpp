// SPDX-License-Identifier: MIT
// A console program over SimpleThreads: a worker thread counts primes, job
// after job, while the main thread runs its own small event loop; each result
// comes back to the main thread, which prints it and hands the worker the next
// job. No toolkit: the loop waits with poll() on the descriptor bridge's
// descriptor (on Windows, on its event object) beside whatever else it would
// watch, and lets the bridge run the calls that woke it.
#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <simplethreads/framework/uSimpleThread.h>
#include <simplethreads/framework/uSimpleUI.h>
#include <simplethreads/platform/MainThread.h>
#include <simplethreads/pollbridge/uPollBridge.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <poll.h>
#endif

using namespace simplethreads;

namespace {

// The main thread's event loop. Construct, Run and destroy on the main
// thread; Quit on any thread (the loop ends when it next wakes: from a call
// it runs, at once).
class TEventLoop {
 public:
  void Quit() { FQuit = true; }
  // Sleeps until the bridge is ready, runs the calls queued for the main
  // thread, and again, until a call asks it to quit.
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
  TPollBridge FBridge;             // the loop's way in for main-thread calls
  std::atomic<bool> FQuit{false};  // any thread
};

// What a job sends back to the main thread.
struct TResult {
  int Limit = 0;
  int Primes = 0;
  std::string CountedOn;  // the name of the thread that counted
};

int CountPrimesBelow(int Limit) {
  int Count = 0;
  for (int N = 2; N < Limit; ++N) {
    bool Prime = true;
    for (int D = 2; D * D <= N && Prime; ++D) Prime = N % D != 0;
    Count += Prime ? 1 : 0;
  }
  return Count;
}

}  // namespace

int main() {
  platform::SetMainThread();  // this thread runs the loop and every delivery
  TEventLoop Loop;            // its bridge is the main thread's wake hook from here on
  const std::vector<int> Limits{10, 100, 1000, 10000, 100000};
  std::size_t Done = 0;
  {
    TSimpleUIScope Dispatcher;  // SimpleUI: carries work to the main thread
    auto Worker = platform::MakeNamedThread<TSimpleThread>("PrimeWorker", /*AInitCOM=*/false);

    // Main thread: hands the worker the next job, or ends the loop.
    std::function<void()> StartNext = [&] {
      if (Done == Limits.size()) return Loop.Quit();
      const int Limit = Limits[Done];
      Worker->PostJob([&, Limit] {
        // On the worker thread. Items reach the main thread in posting order.
        TSimpleUI::Post([Limit] { std::printf("counting primes below %d\n", Limit); });
        auto Result = std::make_unique<TResult>();
        Result->Limit = Limit;
        Result->Primes = CountPrimesBelow(Limit);
        Result->CountedOn = platform::TThread::Current()->Name();
        TSimpleUI::Post(std::move(Result), [&](TResult& R) {
          // On the main thread: the worker is idle again and may take the next.
          if (!platform::IsMainThread()) return Loop.Quit();
          std::printf("primes below %d: %d (counted on %s)\n", R.Limit, R.Primes,
                      R.CountedOn.c_str());
          ++Done;
          StartNext();
        });
      });
    };
    StartNext();
    Loop.Run();
    Worker.reset();  // stops and joins the worker
  }                  // the dispatcher ends here; anything still queued is released unrun
  if (Done != Limits.size()) {
    std::printf("failed: %zu of %zu jobs came back on the main thread\n", Done, Limits.size());
    return 1;
  }
  std::printf("done: %zu jobs, every result handled on the main thread\n", Done);
  return 0;
}
