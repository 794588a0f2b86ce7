// SPDX-License-Identifier: MIT
// TCountdownMgt: a small manager of this program's own. Start hands its worker
// a countdown; the worker reports each step, and then "done", as messages that
// reach OnMessage on the main thread, in order.
//
// Threads: construct, Start, SetOnMessage and destroy on the main thread; the
// countdown runs on the worker, which the manager owns.
#pragma once

#include <simplethreads/framework/uManagementBase.h>
#include <simplethreads/framework/uSimpleThread.h>
#include <simplethreads/platform/Thread.h>

class TCountdownMgt final : public simplethreads::TManagementBase {
 public:
  explicit TCountdownMgt(int From);
  // Stops and joins the worker, then waits until every message it posted has
  // been delivered, so that no delivery reaches a destroyed manager.
  ~TCountdownMgt() override;

  void Start() override;

 private:
  const int FFrom;
  simplethreads::platform::TOwnedThread<simplethreads::TSimpleThread> FWorker;
};
