// SPDX-License-Identifier: MIT
// An Asio program over SimpleThreads: four worker threads each add to a
// counter that lives on the main thread, a thousand times, through the
// framework's dispatcher; the main thread runs Asio's io_context, which
// watches the descriptor bridge's descriptor beside whatever else it serves
// (here, a timer that gives up if the count never completes). It ends by
// itself, printing the count.
#include <asio.hpp>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include <simplethreads/framework/uSimpleThread.h>
#include <simplethreads/framework/uSimpleUI.h>
#include <simplethreads/platform/MainThread.h>
#include <simplethreads/pollbridge/uPollBridge.h>

using namespace simplethreads;

namespace {

constexpr int Workers = 4;
constexpr int AddsEach = 1000;

// Runs the main-thread calls from an io_context: waits for the bridge's
// descriptor to be readable, dispatches, waits again. Main thread only; it
// must be stopped (Stop) before the bridge goes, since the descriptor object
// only borrows the bridge's descriptor.
class TAsioWatch {
 public:
  TAsioWatch(asio::io_context& Io, TPollBridge& Bridge)
      : FBridge(Bridge), FDescriptor(Io, Bridge.Descriptor()) {
    Arm();
  }
  ~TAsioWatch() { Stop(); }
  TAsioWatch(const TAsioWatch&) = delete;
  TAsioWatch& operator=(const TAsioWatch&) = delete;

  // Cancels the wait and hands the descriptor back without closing it: the
  // bridge owns it.
  void Stop() {
    if (!FDescriptor.is_open()) return;
    FDescriptor.cancel();
    FDescriptor.release();
  }

 private:
  void Arm() {
    FDescriptor.async_wait(asio::posix::stream_descriptor::wait_read,
                           [this](const asio::error_code& Error) {
                             if (Error) return;  // cancelled by Stop
                             FBridge.Dispatch();
                             if (FDescriptor.is_open()) Arm();
                           });
  }

  TPollBridge& FBridge;
  asio::posix::stream_descriptor FDescriptor;
};

}  // namespace

int main() {
  // In this order, and undone in the reverse order: the main thread, the
  // bridge, the io_context and its watch of the bridge, the dispatcher.
  platform::SetMainThread();
  TPollBridge Bridge;
  asio::io_context Io;
  TAsioWatch Watch(Io, Bridge);
  int Count = 0;  // main thread only: every addition is delivered there
  bool TimedOut = false;
  {
    TSimpleUIScope Dispatcher;
    asio::steady_timer GiveUp(Io, std::chrono::seconds(30));
    GiveUp.async_wait([&](const asio::error_code& Error) {
      if (Error) return;  // cancelled: the count completed
      TimedOut = true;
      Watch.Stop();
    });
    std::vector<platform::TOwnedThread<TSimpleThread>> Threads;
    for (int W = 0; W < Workers; ++W) {
      Threads.push_back(platform::MakeNamedThread<TSimpleThread>("Adder", /*AInitCOM=*/false));
      Threads.back()->PostJob([&] {
        // On the worker thread: the counter is touched only through posts.
        for (int I = 0; I < AddsEach; ++I) {
          TSimpleUI::Post([&] {
            if (++Count < Workers * AddsEach) return;
            // The last addition: nothing more will come, so the loop may end.
            GiveUp.cancel();
            Watch.Stop();
          });
        }
      });
    }
    Io.run();         // returns once nothing is left to wait for
    Threads.clear();  // stops and joins the workers
  }
  if (TimedOut || Count != Workers * AddsEach) {
    std::printf("asio: failed, counter at %d of %d\n", Count, Workers * AddsEach);
    return 1;
  }
  std::printf("asio: counter at %d from %d workers, every addition on the main thread\n", Count,
              Workers);
  return 0;
}
