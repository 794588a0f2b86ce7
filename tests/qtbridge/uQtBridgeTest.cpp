// SPDX-License-Identifier: MIT
// The bridge: main-thread calls queued by other threads run from Qt's event
// loop, with nothing else pumping them.
#include <QtCore/QCoreApplication>
#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "BesideATestLoop.h"
#include "QtTestSupport.h"
#include "simplethreads/platform/Event.h"
#include "simplethreads/platform/MainThread.h"
#include "simplethreads/qtbridge/uQtBridge.h"

using namespace simplethreads;

namespace {

const auto* const QtEnvironment = qttest::AddAppEnvironment<QCoreApplication>();

// Runs Qt's loop until Done; if the bridge failed to deliver, pumps the calls
// directly so that the blocked workers can be joined.
bool DeliveredThroughQt(const std::function<bool()>& Done) {
  const bool Delivered = qttest::RunLoopUntil(Done, std::chrono::seconds(20));
  if (!Delivered) platform::PumpUntil(Done);
  return Delivered;
}

TEST(QtBridge, RunsAWorkersCallOnTheMainThreadFromQtsEventLoop) {
  TQtBridge Bridge;
  std::atomic<bool> Done{false};
  bool OnMain = false;
  std::thread Worker([&] {
    platform::Synchronize([&] { OnMain = platform::IsMainThread(); });
    Done = true;
    platform::NotifyMainThread();
  });
  EXPECT_TRUE(DeliveredThroughQt([&] { return Done.load(); }));
  Worker.join();
  EXPECT_TRUE(OnMain);
}

// Wake-ups are skipped while one is pending, so a lost or dropped wake-up
// would leave calls stranded in the queue.
TEST(QtBridge, NoCallIsStrandedWhenManyThreadsQueueAtOnce) {
  TQtBridge Bridge;
  constexpr int Threads = 4;
  constexpr int CallsEach = 500;
  std::atomic<int> Finished{0};
  std::vector<std::vector<int>> Seen(Threads);  // each written by main-thread calls only
  std::vector<std::thread> Workers;
  for (int T = 0; T < Threads; ++T) {
    Workers.emplace_back([&, T] {
      for (int I = 0; I < CallsEach; ++I)
        platform::Synchronize([&, T, I] { Seen[T].push_back(I); });
      ++Finished;
      platform::NotifyMainThread();
    });
  }
  EXPECT_TRUE(DeliveredThroughQt([&] { return Finished.load() == Threads; }));
  for (auto& W : Workers) W.join();
  for (int T = 0; T < Threads; ++T) {
    ASSERT_EQ(Seen[T].size(), static_cast<std::size_t>(CallsEach));
    for (int I = 0; I < CallsEach; ++I) ASSERT_EQ(Seen[T][I], I);
  }
}

TEST(QtBridge, MadeWhileACallWaitsWakesTheLoopAtOnce) {
  // A stand-in hook tells when the worker's call is queued; no bridge exists
  // then, so nothing has been posted to Qt.
  platform::TEvent Queued{platform::TEventState::NotSignaled};
  platform::SetMainThreadWakeHook([&] { Queued.SetEvent(); });
  std::atomic<bool> Done{false};
  std::thread Worker([&] {
    platform::Synchronize([] {});
    Done = true;
    platform::NotifyMainThread();
  });
  if (Queued.WaitFor(20000) != platform::TWaitResult::wrSignaled) {
    platform::SetMainThreadWakeHook({});
    platform::PumpUntil([&] { return Done.load(); });
    Worker.join();
    FAIL() << "the worker's call never queued";
  }
  {
    TQtBridge Bridge;  // installed over the stand-in; the waiting call must wake it
    EXPECT_TRUE(DeliveredThroughQt([&] { return Done.load(); }));
  }
  Worker.join();
  platform::SetMainThreadWakeHook({});  // the stand-in, current again since the bridge ended
}

// Beside a test loop, in either order of their ends, the bridge leaves no
// hook of its own behind: a call made after both have ended posts nothing to
// the dead bridge (a use after free).
TEST(QtBridge, EndingInEitherOrderBesideATestLoopLeavesNoDeadHook) {
  testsupport::EndInEitherOrderBesideATestLoop<TQtBridge>();
}

TEST(QtBridge, MustBeMadeOnTheMainThread) {
  bool Threw = false;
  std::thread([&] {
    try {
      TQtBridge Bridge;
    } catch (const std::logic_error&) {
      Threw = true;
    }
  }).join();
  EXPECT_TRUE(Threw);
}

}  // namespace
