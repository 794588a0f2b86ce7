// SPDX-License-Identifier: MIT
// The Qt bridge: main-thread calls queued by other threads run from Qt's
// event loop, with nothing else pumping them. The bridge has nothing of its
// own beyond what every bridge does alike: these are the conformance suites'
// tests (LoopConformance.h, BridgeConformance.h), driven through Qt's loop.
#include <QtCore/QCoreApplication>
#include <QtCore/QEventLoop>
#include <QtCore/QTimer>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

#include "BridgeConformance.h"
#include "QtTestSupport.h"
#include "simplethreads/qtbridge/uQtBridge.h"

using namespace simplethreads;

namespace {

const auto* const QtEnvironment = qttest::AddAppEnvironment<QCoreApplication>();

// Takes the bridge's wake-ups off Qt's queue while Holding, keeping the
// last one's type: what the loop would find ready, looked at without
// delivering it.
class THold final : public QObject {
 public:
  bool Holding = false;
  std::optional<QEvent::Type> Held;

  bool eventFilter(QObject* Watched, QEvent* Event) override {
    if (!Holding || Event->type() < QEvent::User) return QObject::eventFilter(Watched, Event);
    Held = Event->type();
    return true;
  }
};

// The loop of a Qt program. The bridge's readiness is a wake-up event posted
// to it: Ready takes those off Qt's queue and holds one, which Dispatch then
// delivers, as Qt's loop would.
class TQtDriver {
 public:
  using TBridge = TQtBridge;
  void Make() {
    FBridge.emplace();
    FBridge->installEventFilter(&FHold);
  }
  void End() {
    FHold.Held.reset();  // dropped with the bridge, as Qt drops what was posted to it
    FBridge.reset();
  }
  bool RunUntil(const std::function<bool()>& Done, std::chrono::milliseconds Bound) {
    Dispatch();  // a wake-up held by Ready first
    return qttest::RunLoopUntil(Done, Bound);
  }
  bool Ready() {
    FHold.Holding = true;
    QCoreApplication::sendPostedEvents(&*FBridge, 0);
    FHold.Holding = false;
    return FHold.Held.has_value();
  }
  void Dispatch() {
    if (!Ready()) return;
    QEvent WakeUp(*FHold.Held);
    FHold.Held.reset();
    QCoreApplication::sendEvent(&*FBridge, &WakeUp);
  }
  bool Turn(std::chrono::milliseconds Bound) {
    bool TimedOut = false;
    QTimer Timeout;
    Timeout.setSingleShot(true);
    QObject::connect(&Timeout, &QTimer::timeout, [&] { TimedOut = true; });
    Timeout.start(Bound);
    while (!Ready() && !TimedOut) {
      FHold.Holding = true;
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
      FHold.Holding = false;
    }
    if (!FHold.Held) return false;
    Dispatch();
    return true;
  }
  // Qt drops the events posted to an object when it is destroyed: nothing is
  // left to look at, and a wake-up delivered to the ended bridge would be a
  // use after free, which the address sanitizer reports.
  bool WakeUpLeft() {
    QCoreApplication::sendPostedEvents();
    return false;
  }
  static bool SeenInItsWait(std::int64_t Thread) { return testsupport::WaitUntilPolling(Thread); }

 private:
  THold FHold;  // outlives the bridge it filters
  std::optional<TQtBridge> FBridge;
};

}  // namespace

namespace testsupport {
INSTANTIATE_TYPED_TEST_SUITE_P(Qt, LoopContract, TQtDriver);
INSTANTIATE_TYPED_TEST_SUITE_P(Qt, BridgeContract, TQtDriver);
}  // namespace testsupport
