// SPDX-License-Identifier: MIT
/// \class simplethreads::TQtBridge
/// Runs the platform's main-thread calls from Qt's event loop.
///
/// While a bridge exists, a thread that queues a call with platform::Synchronize
/// wakes the main thread by posting one event to the bridge; the bridge's event
/// handler, on the main thread, runs the queued calls (platform::
/// CheckSynchronize). When the platform calls the hook is said once, in
/// simplethreads/platform/MainThread.h ("The wake hook"): a call that queues
/// behind a pending wake-up costs no post, and the end of a pass that leaves
/// calls posts one more event, which finds the calls or an empty queue.
/// Each event is one pass, and costs nothing when the queue is empty.
///
/// \par Threads
/// Construct and destroy on the platform's main thread, which must be the
/// thread of the QCoreApplication (the bridge lives in that thread). The wake
/// hook runs on the queueing threads; everything else on the main thread.
///
/// \par Lifetime
/// Create it after the QCoreApplication and destroy it before. Its hook is
/// installed on its behalf (platform::InstallMainThreadWakeHook): a hook
/// installed later (another bridge, a TTestLoop) serves until it ends, and
/// then this one again. Destruction removes the hook first, putting back the
/// one it displaced (unless that ended meanwhile), so no wake-up reaches a
/// destroyed bridge, and Qt drops a wake-up still in its queue. Calls queued
/// after that go to the hook put back, or wait for the next pump (a thread
/// join on the main thread, or a new bridge).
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
  /// Main thread (throws std::logic_error elsewhere). Installs the bridge's wake hook
  /// (platform::InstallMainThreadWakeHook).
  explicit TQtBridge(QObject* Parent = nullptr);
  /// Main thread. Removes the hook, putting back the one it displaced; a
  /// wake-up still in Qt's queue is dropped.
  ~TQtBridge() override;
  TQtBridge(const TQtBridge&) = delete;
  TQtBridge& operator=(const TQtBridge&) = delete;

 protected:
  /// Main thread. Runs the queued calls on the wake-up event; passes any other event to QObject.
  bool event(QEvent* Event) override;
};

}  // namespace simplethreads
