// SPDX-License-Identifier: MIT
// The reference's example of TManagementBase: a manager that owns a worker
// and whose messages reach the window on the main thread.
#include <simplethreads/framework/uManagementBase.h>
#include <simplethreads/framework/uSimpleThread.h>
#include <simplethreads/framework/uSimpleUI.h>
#include <simplethreads/platform/MainThread.h>
#include <simplethreads/platform/Thread.h>

#include <chrono>
#include <string>

#include "SnippetPump.h"

using namespace simplethreads;

//! [manager]
class TCountMgt : public TManagementBase {
 public:
  void Start() override {
    FWorker->PostJob([this] { PostMsg("counted to 3"); });  // from the worker
  }
  ~TCountMgt() override {
    FWorker.reset();     // join the worker,
    TSimpleUI::Flush();  // then deliver its messages while the manager exists
  }

 private:
  platform::TOwnedThread<TSimpleThread> FWorker =
      platform::MakeThread<TSimpleThread>(/*AInitCOM=*/false);
};
//! [manager]

int main() {
  platform::SetMainThread();
  TSimpleUIScope Dispatcher;
  std::string Memo;
  bool Shown = false;
  {
    //! [use]
    TCountMgt Manager;
    Manager.SetOnMessage([&Memo](const std::string& Msg) { Memo += Msg; });  // main thread
    Manager.Start();
    //! [use]
    Shown = snippets::PumpUntilOrTimeout([&] { return Memo == "counted to 3"; },
                                         std::chrono::seconds(10));
  }
  return snippets::Verdict(Shown, "the manager's message reached its OnMessage");
}
