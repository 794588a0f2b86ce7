// SPDX-License-Identifier: MIT
// The GLib bridge: main-thread calls queued by other threads run from a GLib
// main context's iterations, with nothing else pumping them. What every
// bridge does alike is the conformance suites' (LoopConformance.h,
// BridgeConformance.h), instantiated at the end; here is what is GLib's own.
#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>

#include "BridgeConformance.h"
#include "simplethreads/glibbridge/uGlibBridge.h"
#include "simplethreads/platform/MainThread.h"

using namespace simplethreads;
using testsupport::TCallers;

namespace {

// A context of the test's own, so that nothing else dispatches on it.
struct TContext {
  GMainContext* const Context = g_main_context_new();
  TContext() = default;
  ~TContext() { g_main_context_unref(Context); }
  TContext(const TContext&) = delete;
  TContext& operator=(const TContext&) = delete;
};

// A timeout on a context that bounds its blocking iterations: once it fires,
// the iteration it ends returns and TimedOut() holds.
class TBound {
 public:
  explicit TBound(GMainContext* Context, std::chrono::milliseconds After = testsupport::WaitBound)
      : FSource(g_timeout_source_new(static_cast<guint>(After.count()))) {
    g_source_set_callback(
        FSource,
        [](gpointer Flag) {
          *static_cast<bool*>(Flag) = true;
          return G_SOURCE_REMOVE;
        },
        &FTimedOut, nullptr);
    g_source_attach(FSource, Context);
  }
  ~TBound() {
    g_source_destroy(FSource);
    g_source_unref(FSource);
  }
  TBound(const TBound&) = delete;
  TBound& operator=(const TBound&) = delete;
  bool TimedOut() const { return FTimedOut; }

 private:
  GSource* const FSource;
  bool FTimedOut = false;  // written by the timeout's dispatch, on this thread
};

// The loop of a program: iterates the context, blocking, until Done; false
// if Bound passed first.
bool IterateUntil(GMainContext* Context, const std::function<bool()>& Done,
                  std::chrono::milliseconds Bound = testsupport::WaitBound) {
  TBound Timeout(Context, Bound);
  while (!Done() && !Timeout.TimedOut()) g_main_context_iteration(Context, TRUE);
  return Done();
}

// The id the context gives the next source attached to it, taking one:
// sources are numbered in attaching order, so the difference of two such ids
// counts the attaches between them.
guint NextSourceId(GMainContext* Context) {
  GSource* Probe = g_idle_source_new();
  const guint Id = g_source_attach(Probe, Context);
  g_source_destroy(Probe);
  g_source_unref(Probe);
  return Id;
}

// The loop of a program that iterates a context of its own.
class TGlibDriver {
 public:
  using TBridge = TGlibBridge;
  void Make() { FBridge.emplace(FOwn.Context); }
  void End() { FBridge.reset(); }
  bool RunUntil(const std::function<bool()>& Done, std::chrono::milliseconds Bound) {
    return IterateUntil(FOwn.Context, Done, Bound);
  }
  bool Ready() { return g_main_context_pending(FOwn.Context); }
  void Dispatch() { g_main_context_iteration(FOwn.Context, FALSE); }
  // One blocking iteration; the bridge's source is the only one on the
  // context but the bound's.
  bool Turn(std::chrono::milliseconds Bound) {
    TBound Timeout(FOwn.Context, Bound);
    g_main_context_iteration(FOwn.Context, TRUE);
    return !Timeout.TimedOut();
  }
  // Whether the context still dispatched a source: the ended bridge's.
  bool WakeUpLeft() { return g_main_context_iteration(FOwn.Context, FALSE); }
  static bool SeenInItsWait(std::int64_t Thread) { return testsupport::WaitUntilPolling(Thread); }

 private:
  TContext FOwn;  // outlives the bridge attached to it
  std::optional<TGlibBridge> FBridge;
};

TEST(GlibBridge, WithoutAContextItServesTheDefaultOne) {
  TGlibBridge Bridge;
  EXPECT_EQ(Bridge.Context(), g_main_context_default());
  TCallers Callers(1, 1);
  EXPECT_TRUE(IterateUntil(g_main_context_default(), [&] { return Callers.AllRan(); }))
      << "the default context never ran the call";
}

// However many calls wait, they cost no source attached for them: the
// bridge's one source is made ready.
TEST(GlibBridge, ManyWaitingCallsCostNoAttach) {
  TContext Own;
  TGlibBridge Bridge(Own.Context);
  const guint Before = NextSourceId(Own.Context);
  TCallers Callers(4, 1);
  ASSERT_TRUE(testsupport::Eventually([] { return platform::QueuedMainThreadCalls() == 4; }))
      << "the callers' calls never all queued";
  EXPECT_TRUE(g_main_context_iteration(Own.Context, FALSE));
  EXPECT_EQ(Callers.Ran(), 4u);
  EXPECT_EQ(NextSourceId(Own.Context) - Before, 1u) << "sources were attached for the calls";
}

// The bridge's source goes ahead of the sources behind the default priority
// (a redraw's, an idle handler's): with one of those always ready, a call
// still runs, at the next iteration.
TEST(GlibBridge, ACallRunsWhileASourceAtARedrawsPriorityIsAlwaysReady) {
  TContext Own;
  TGlibBridge Bridge(Own.Context);
  GSource* const Busy = g_idle_source_new();
  g_source_set_priority(Busy, G_PRIORITY_HIGH_IDLE + 20);
  g_source_set_callback(
      Busy, [](gpointer) { return gboolean{G_SOURCE_CONTINUE}; }, nullptr, nullptr);
  g_source_attach(Busy, Own.Context);
  {
    TCallers Callers(1, 1);
    EXPECT_TRUE(IterateUntil(Own.Context, [&] { return Callers.AllRan(); }))
        << "the call never ran while a busy source was ready: the bridge waits behind it";
  }
  g_source_destroy(Busy);
  g_source_unref(Busy);
}

}  // namespace

namespace testsupport {
INSTANTIATE_TYPED_TEST_SUITE_P(Glib, LoopContract, TGlibDriver);
INSTANTIATE_TYPED_TEST_SUITE_P(Glib, BridgeContract, TGlibDriver);
}  // namespace testsupport
