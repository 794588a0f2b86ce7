// SPDX-License-Identifier: MIT
// The GLib bridge: main-thread calls queued by other threads run from a GLib
// main context's iterations, with nothing else pumping them.
#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "BesideATestLoop.h"
#include "Callers.h"
#include "Waits.h"
#include "simplethreads/glibbridge/uGlibBridge.h"
#include "simplethreads/platform/Event.h"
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
// if the bound passed first.
bool IterateUntil(GMainContext* Context, const std::function<bool()>& Done) {
  TBound Bound(Context);
  while (!Done() && !Bound.TimedOut()) g_main_context_iteration(Context, TRUE);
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

TEST(GlibBridge, CallsFromSeveralThreadsRunInOrderFromTheContext) {
  TContext Own;
  TGlibBridge Bridge(Own.Context);
  TCallers Callers(4, 300);
  EXPECT_TRUE(IterateUntil(Own.Context, [&] { return Callers.AllRan(); }))
      << "the context never ran all the calls (" << Callers.Ran() << " of 1200 ran)";
  EXPECT_EQ(Callers.Fault(), "");
}

TEST(GlibBridge, WithoutAContextItServesTheDefaultOne) {
  TGlibBridge Bridge;
  EXPECT_EQ(Bridge.Context(), g_main_context_default());
  TCallers Callers(1, 1);
  EXPECT_TRUE(IterateUntil(g_main_context_default(), [&] { return Callers.AllRan(); }))
      << "the default context never ran the call";
}

TEST(GlibBridge, AContextBlockedInItsPollWakesForACall) {
  TContext Own;
  TGlibBridge Bridge(Own.Context);
  const std::int64_t Loop = testsupport::ThisSystemThread();
  std::atomic<bool> SawItBlocked{false};
  platform::TEvent Go;
  TCallers Callers(1, 1, &Go);
  // The call is made once the context is blocked in its poll (where the
  // system shows that; elsewhere, once it has had time to get there).
  std::thread Watcher([&] {
    SawItBlocked = testsupport::WaitUntilPolling(Loop);
    Go.SetEvent();
  });
  {
    TBound Bound(Own.Context, testsupport::WaitBound * 2);
    g_main_context_iteration(Own.Context, TRUE);  // one iteration: the one that blocks
    EXPECT_FALSE(Bound.TimedOut()) << "the call never woke the context from its poll";
  }
  Watcher.join();
  EXPECT_TRUE(SawItBlocked) << "the context was never seen blocked in its poll";
  EXPECT_TRUE(Callers.AllRan());
}

// However many calls wait, they cost one dispatch of the bridge's one source,
// and no source attached for them; once they have run, the context has
// nothing ready, so the loop sleeps again.
TEST(GlibBridge, ManyWaitingCallsCostNoAttachAndOneDispatch) {
  TContext Own;
  TGlibBridge Bridge(Own.Context);
  const guint Before = NextSourceId(Own.Context);
  TCallers Callers(4, 1);
  ASSERT_TRUE(testsupport::Eventually([] { return platform::QueuedMainThreadCalls() == 4; }))
      << "the callers' calls never all queued";
  EXPECT_TRUE(g_main_context_iteration(Own.Context, FALSE));
  EXPECT_EQ(Callers.Ran(), 4u) << "one dispatch must run every call that waited";
  EXPECT_FALSE(g_main_context_pending(Own.Context))
      << "a source still ready with nothing queued: the loop would spin";
  EXPECT_EQ(NextSourceId(Own.Context) - Before, 1u) << "sources were attached for the calls";
}

// A call that queues while the source's dispatch runs the calls before it
// finds a wake-up pending and sends none of its own; the pass that ends
// then makes the source ready for it.
TEST(GlibBridge, ACallQueuedWhileTheDispatchRunsMakesTheSourceReadyAgain) {
  TContext Own;
  TGlibBridge Bridge(Own.Context);
  platform::TEvent Go;
  TCallers Second(1, 1, &Go);
  bool SecondQueued = false;
  std::thread First([&] {
    platform::Synchronize([&] {
      Go.SetEvent();
      SecondQueued = testsupport::Eventually([] { return platform::QueuedMainThreadCalls() == 1; });
    });
  });
  bool FirstRan = false;
  {
    TBound Bound(Own.Context);
    g_main_context_iteration(Own.Context, TRUE);
    FirstRan = !Bound.TimedOut();
  }
  First.join();
  ASSERT_TRUE(FirstRan) << "the first call never made the source ready";
  ASSERT_TRUE(SecondQueued) << "the second call never queued while the first ran";
  EXPECT_TRUE(IterateUntil(Own.Context, [&] { return Second.AllRan(); }))
      << "the call queued during the dispatch was never run: its wake-up was lost";
}

TEST(GlibBridge, DestroyedWithAWakeUpPendingLeavesTheCallForTheNextBridge) {
  TContext Own;
  TCallers Callers(1, 1);
  {
    TGlibBridge Bridge(Own.Context);
    ASSERT_TRUE(testsupport::Eventually([] { return platform::QueuedMainThreadCalls() == 1; }))
        << "the caller's call never queued";
    ASSERT_TRUE(g_main_context_pending(Own.Context)) << "the call left the source unready";
  }
  EXPECT_FALSE(g_main_context_iteration(Own.Context, FALSE)) << "a wake-up outlived its bridge";
  EXPECT_EQ(platform::QueuedMainThreadCalls(), 1u) << "the call must wait for the next pump";
  TGlibBridge Next(Own.Context);  // finds the call waiting, and is ready at once
  EXPECT_TRUE(IterateUntil(Own.Context, [&] { return Callers.AllRan(); }))
      << "the next bridge never ran the call left waiting";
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

// Beside a test loop, in either order of their ends, the bridge leaves no
// hook of its own behind: a call made after both have ended makes no
// destroyed source ready (a use after free).
TEST(GlibBridge, EndingInEitherOrderBesideATestLoopLeavesNoDeadHook) {
  testsupport::EndInEitherOrderBesideATestLoop<TGlibBridge>();
}

TEST(GlibBridge, MustBeMadeOnTheMainThread) {
  EXPECT_TRUE(testsupport::ThrowsLogicErrorOffTheMainThread([] { TGlibBridge Bridge; }));
}

}  // namespace
