// A console program over SimpleThreads: a worker thread counts primes, job
// after job, while the main thread runs its own small event loop; each result
// comes back to the main thread, which prints it and hands the worker the next
// job. No toolkit: the loop is a condition variable that the framework's wake
// hook signals.
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <simplethreads/framework/uSimpleThread.h>
#include <simplethreads/framework/uSimpleUI.h>
#include <simplethreads/platform/MainThread.h>

using namespace simplethreads;

namespace {

// The main thread's event loop. Wake may be called from any thread (it is the
// wake hook: it only sets a flag); Run and Quit on the main thread.
class TEventLoop {
 public:
  void Wake() {
    {
      std::lock_guard<std::mutex> Guard(FMutex);
      FWoken = true;
    }
    FCond.notify_one();
  }
  void Quit() {
    std::lock_guard<std::mutex> Guard(FMutex);
    FQuit = true;
  }
  // Sleeps until woken, runs the calls queued for the main thread, and again,
  // until a call asks it to quit.
  void Run() {
    for (;;) {
      {
        std::unique_lock<std::mutex> Lock(FMutex);
        FCond.wait(Lock, [this] { return FWoken || FQuit; });
        if (FQuit) return;
        FWoken = false;
      }
      platform::CheckSynchronize();
    }
  }

 private:
  std::mutex FMutex;
  std::condition_variable FCond;
  bool FWoken = false;  // guarded by FMutex
  bool FQuit = false;   // guarded by FMutex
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
  TEventLoop Loop;
  platform::SetMainThreadWakeHook([&Loop] { Loop.Wake(); });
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
  platform::SetMainThreadWakeHook({});
  if (Done != Limits.size()) {
    std::printf("failed: %zu of %zu jobs came back on the main thread\n", Done, Limits.size());
    return 1;
  }
  std::printf("done: %zu jobs, every result handled on the main thread\n", Done);
  return 0;
}
