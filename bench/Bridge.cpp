/*
 * Carries wake-ups from other threads into Qt's event loop, where the queued calls run.
 */
#include "Bridge.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

#include "platform/MainThread.h"

namespace bench {
namespace {

const QEvent::Type WakeEventType = static_cast<QEvent::Type>(QEvent::registerEventType());

class TWakeReceiver final : public QObject {
 public:
  bool event(QEvent* Event) override {
    if (Event->type() != WakeEventType) return QObject::event(Event);
    platform::CheckSynchronize();
    return true;
  }
};

}  // namespace

TBridge::TBridge() : FReceiver(std::make_unique<TWakeReceiver>()) {
  QObject* Receiver = FReceiver.get();
  // postEvent is thread-safe and takes ownership of the event, which Qt deletes after delivery.
  platform::SetMainThreadWakeHook(
      [Receiver] { QCoreApplication::postEvent(Receiver, new QEvent(WakeEventType)); });
}

// The hook captured a raw receiver pointer, so it goes before FReceiver is destroyed.
TBridge::~TBridge() { platform::SetMainThreadWakeHook(nullptr); }

}  // namespace bench
