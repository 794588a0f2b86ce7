// SPDX-License-Identifier: MIT
// The loop benchmarks on Linux: a GLib main loop (as a GTK program runs it,
// on the default main context) with TGlibBridge, against
// g_main_context_invoke and g_idle_add from the posting thread; and an Asio
// io_context with TPollBridge's descriptor watched by async_wait, against
// asio::post. The two loops run one after the other in one process (one
// bridge at a time); the dispatcher lives for the whole run.
//
//   simple_bench_loops [--loop=glib|asio] [--smoke] [--repetitions=N] [--data=DIR]
//                      [--flood-ms=N] [--only=CASE]
//
// Main thread only, but for the posting threads that the harness starts.
#include <glib.h>
#include <malloc.h>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "LoopHarness.h"
#include "simplethreads/framework/uSimpleUI.h"
#include "simplethreads/glibbridge/uGlibBridge.h"
#include "simplethreads/platform/MainThread.h"
#include "simplethreads/pollbridge/uPollBridge.h"

using namespace simplethreads;

namespace {

// Every arena's bytes in use, and the blocks mapped apart (large ones).
double MallocInUse() {
  const struct mallinfo2 M = mallinfo2();
  return static_cast<double>(M.uordblks + M.hblkhd);
}

// GMainLoop on the default context. The main thread owns the context (acquires
// it) for the loop's whole life, as a running GTK program's main thread does:
// g_main_context_invoke from another thread then always queues a source,
// rather than calling the function at once on the posting thread when the
// context happens to be free between two runs of the loop.
class TGlibLoop final : public bench::TLoop {
 public:
  TGlibLoop() : FContext(g_main_context_default()), FLoop(g_main_loop_new(FContext, FALSE)) {
    g_main_context_acquire(FContext);
  }
  ~TGlibLoop() override {
    StopTimer();
    g_main_context_release(FContext);
    g_main_loop_unref(FLoop);
  }
  TGlibLoop(const TGlibLoop&) = delete;
  TGlibLoop& operator=(const TGlibLoop&) = delete;

  std::string Name() const override { return "GLib"; }
  std::vector<std::string> TheirRoutes() const override {
    return {"g_main_context_invoke", "g_idle_add"};
  }
  void Run() override { g_main_loop_run(FLoop); }
  void Quit() override { g_main_loop_quit(FLoop); }
  void StartTimer(std::function<void()> Tick) override {
    FTick = std::move(Tick);
    FTimer = g_timeout_add(1, &TGlibLoop::OnTick, this);
  }
  void StopTimer() override {
    if (FTimer != 0) g_source_remove(FTimer);
    FTimer = 0;
  }
  double HeapInUse() const override { return MallocInUse(); }

 protected:
  bool PostTheirs(int Route, bench::TItem& Item) override {
    if (Route == 0) {
      g_main_context_invoke(FContext, &TGlibLoop::RunItem, &Item);
    } else {
      g_idle_add(&TGlibLoop::RunItem, &Item);
    }
    return true;
  }

 private:
  static gboolean RunItem(gpointer Data) {
    static_cast<bench::TItem*>(Data)->Run();
    return G_SOURCE_REMOVE;
  }
  static gboolean OnTick(gpointer Data) {
    static_cast<TGlibLoop*>(Data)->FTick();
    return G_SOURCE_CONTINUE;
  }

  GMainContext* FContext;
  GMainLoop* FLoop;
  TGlibBridge FBridge;  // on the default context, FContext
  std::function<void()> FTick;
  guint FTimer = 0;
};

// An io_context run by the main thread, the bridge's descriptor watched by
// async_wait and dispatched when readable; a work guard keeps run() from
// returning when nothing is pending. The timer is a steady_timer set again
// 1 ms after each tick, the way an Asio program repeats one.
class TAsioLoop final : public bench::TLoop {
 public:
  TAsioLoop() { Watch(); }
  ~TAsioLoop() override {
    // The descriptor is the bridge's: released before the bridge closes it.
    FWatch.cancel();
    FWatch.release();
  }
  TAsioLoop(const TAsioLoop&) = delete;
  TAsioLoop& operator=(const TAsioLoop&) = delete;

  std::string Name() const override { return "Asio"; }
  std::vector<std::string> TheirRoutes() const override { return {"asio::post"}; }
  void Run() override {
    FIo.restart();
    FIo.run();
  }
  void Quit() override { FIo.stop(); }
  void StartTimer(std::function<void()> Tick) override {
    FTick = std::move(Tick);
    FTicking = true;
    Schedule();
  }
  void StopTimer() override {
    FTicking = false;
    FTimer.cancel();
  }
  double HeapInUse() const override { return MallocInUse(); }

 protected:
  bool PostTheirs(int, bench::TItem& Item) override {
    asio::post(FIo, [&Item] { Item.Run(); });
    return true;
  }

 private:
  void Watch() {
    FWatch.async_wait(asio::posix::stream_descriptor::wait_read, [this](std::error_code E) {
      if (E) return;
      FBridge.Dispatch();
      Watch();
    });
  }
  void Schedule() {
    FTimer.expires_after(std::chrono::milliseconds(1));
    FTimer.async_wait([this](std::error_code E) {
      if (E || !FTicking) return;
      FTick();
      if (FTicking) Schedule();
    });
  }

  asio::io_context FIo;
  asio::executor_work_guard<asio::io_context::executor_type> FWork{FIo.get_executor()};
  TPollBridge FBridge;
  asio::posix::stream_descriptor FWatch{FIo, FBridge.Descriptor()};
  asio::steady_timer FTimer{FIo};
  std::function<void()> FTick;
  bool FTicking = false;
};

}  // namespace

int main(int argc, char** argv) {
  std::string Only;
  int Kept = 1;
  for (int I = 1; I < argc; ++I) {
    if (std::strncmp(argv[I], "--loop=", 7) == 0) {
      Only = argv[I] + 7;
    } else {
      argv[Kept++] = argv[I];
    }
  }
  bench::TLoopConfig Config;
  if (!bench::ParseLoopOptions(Kept, argv, Config)) return 2;
  if (!Only.empty() && Only != "glib" && Only != "asio") {
    std::fprintf(stderr, "--loop takes glib or asio\n");
    return 2;
  }
  platform::SetMainThread();
  TSimpleUIScope Dispatcher;
  int Result = 0;
  if (Only.empty() || Only == "glib") {
    TGlibLoop Loop;
    Result |= bench::RunLoopBenchmarks(Loop, Config);
  }
  if (Only.empty() || Only == "asio") {
    TAsioLoop Loop;
    Result |= bench::RunLoopBenchmarks(Loop, Config);
  }
  return Result;
}
