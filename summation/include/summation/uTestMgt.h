// SPDX-License-Identifier: MIT
// TTestMgt: the manager behind the window's buttons.
//
// Owns one TSumThread and starts it with the count the window sets. Each
// outcome becomes two deliveries on the main thread, in this order: a message
// line on OnMessage ("Sum:" and the signed total, "Err" or "Stop"), then an
// enable request on OnEnable for the control stored by the latest start (read
// when the outcome arrives). Exception reports of the worker arrive on
// OnMessage too.
//
// Threads: construction, destruction, SetCount, SetControl, SetOnEnable, Start
// and the deliveries run on the main thread; SumResult runs on the worker and
// only posts.
//
// Destruction joins the worker (a run in progress ends with srStopped and posts
// its outcome), then waits, running main-thread calls, until the dispatcher
// has delivered and released everything posted so far: no action of this
// manager ever runs after it is gone. SimpleUI must exist for its whole life.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "simplethreads/framework/uManagementBase.h"
#include "simplethreads/platform/Thread.h"
#include "summation/uSumThread.h"

// A control of the window, opaque here: each front end completes this type
// with its own control (the Qt window's wraps a widget, the Win32 window's
// owns a window handle). The manager only stores pointers to controls and
// hands them back through OnEnable; it never looks inside one.
struct TControl;

using TEnableEvent = std::function<void(TControl* AControl, bool AEnabled)>;

// Carries one enable request through the dispatcher.
struct TEnableRec {
  TControl* Control;  // not owned
  bool Enabled;
};

class TTestMgt : public simplethreads::TManagementBase {
 public:
  TTestMgt();
  ~TTestMgt() override;

  std::int32_t Count() const { return FCount; }
  void SetCount(std::int32_t Value) { FCount = Value; }
  TControl* Control() const { return FControl.load(); }
  void SetControl(TControl* Value) { FControl.store(Value); }
  const TEnableEvent& OnEnable() const { return FOnEnable; }
  void SetOnEnable(TEnableEvent Handler) { FOnEnable = std::move(Handler); }

  // Copies Count into the worker and starts it.
  void Start() override;

  // The worker, for inspection. Owned by this manager.
  TSumThread& SumThread() const { return *FThread; }

 protected:
  // OnResult handler; runs on the worker thread.
  void SumResult(TSumThread& Sender, TSumResult AResult);
  // Execute action: raises OnEnable with the record's control and state.
  void EnableExecute(void* Data);
  // Release action: frees the record.
  void EnableFree(void* Data);

 private:
  simplethreads::platform::TOwnedThread<TSumThread> FThread;
  std::int32_t FCount = 0;  // main thread only
  // Written on the main thread, read by SumResult on the worker.
  std::atomic<TControl*> FControl{nullptr};
  TEnableEvent FOnEnable;  // main thread only
};
