// SPDX-License-Identifier: MIT
/// \class simplethreads::TQtBridge
/// Runs the platform's main-thread calls from Qt's event loop.
///
/// While a bridge exists, a thread that queues a call with platform::Synchronize
/// wakes the main thread by posting one event to the bridge; the bridge's event
/// handler, on the main thread, runs the queued calls (platform::
/// CheckSynchronize). The platform calls the wake hook only when no wake-up is
/// already pending, so there is at most one such event in Qt's queue at a time,
/// and a call that queues behind a pending wake-up costs no post at all.
///
/// \par Threads
/// Construct and destroy on the platform's main thread, which must be the
/// thread of the QCoreApplication (the bridge lives in that thread). The wake
/// hook runs on the queueing threads; everything else on the main thread.
///
/// \par Lifetime
/// Create it after the QCoreApplication and destroy it before; at most one
/// bridge at a time (a second would replace the first's hook). Destruction
/// unregisters the hook first, so no wake-up reaches a destroyed bridge, and Qt
/// drops a wake-up still in its queue. Calls queued after that wait for the
/// next pump (a thread join on the main thread, or a new bridge).
///
/// \par Example
/// \snippet QtBridge.cpp loop
/// \snippet QtBridge.cpp run
#pragma once

#include "simplethreads/platform/Cxx20.h"

#include <QtCore/QEvent>
#include <QtCore/QObject>

#include "simplethreads/qtbridge/Export.h"

namespace simplethreads {

class SIMPLETHREADS_QTBRIDGE_API TQtBridge final : public QObject {
  Q_OBJECT

 public:
  /// Main thread (throws std::logic_error elsewhere). Registers the bridge's wake hook
  /// (platform::SetMainThreadWakeHook).
  explicit TQtBridge(QObject* Parent = nullptr);
  /// Main thread. Unregisters the hook; a wake-up still in Qt's queue is dropped.
  ~TQtBridge() override;
  TQtBridge(const TQtBridge&) = delete;
  TQtBridge& operator=(const TQtBridge&) = delete;

 protected:
  /// Main thread. Runs the queued calls on the wake-up event; passes any other event to QObject.
  bool event(QEvent* Event) override;
};

}  // namespace simplethreads
