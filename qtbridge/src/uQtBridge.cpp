// SPDX-License-Identifier: MIT
#include "simplethreads/qtbridge/uQtBridge.h"

#include <QtCore/QCoreApplication>
#include <stdexcept>

#include "simplethreads/platform/MainThread.h"

namespace simplethreads {

namespace {

// The type of the wake-up event, registered with Qt on first use.
QEvent::Type WakeEventType() {
  static const auto Type = static_cast<QEvent::Type>(QEvent::registerEventType());
  return Type;
}

}  // namespace

TQtBridge::TQtBridge(QObject* Parent) : QObject(Parent) {
  if (!platform::IsMainThread()) {
    throw std::logic_error("TQtBridge must be created on the platform's main thread");
  }
  const QEvent::Type Type = WakeEventType();
  // Runs on the threads that platform/MainThread.h names: it only posts,
  // which is thread-safe and never waits for the main thread.
  platform::InstallMainThreadWakeHook(
      this, [this, Type] { QCoreApplication::postEvent(this, new QEvent(Type)); });
}

TQtBridge::~TQtBridge() {
  // After this returns the hook is never called again, and the one it
  // displaced is back; Qt discards a wake-up still queued for this object
  // when the QObject part is destroyed.
  platform::RemoveMainThreadWakeHook(this);
}

bool TQtBridge::event(QEvent* Event) {
  if (Event->type() != WakeEventType()) return QObject::event(Event);
  // Runs what was queued when the wake-up arrived; if more came in meanwhile,
  // the platform calls the hook again and the loop comes back for it.
  platform::CheckSynchronize(0);
  return true;
}

}  // namespace simplethreads
