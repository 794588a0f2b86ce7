// SPDX-License-Identifier: MIT
// The reference's example of TSimpleUI and TSimpleUIScope: a worker hands its
// result to the main thread, and the owner shuts down in the safe order.
#include <simplethreads/framework/uSimpleThread.h>
#include <simplethreads/framework/uSimpleUI.h>
#include <simplethreads/platform/MainThread.h>
#include <simplethreads/platform/Thread.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "SnippetPump.h"

using namespace simplethreads;

int main() {
  //! [post]
  platform::SetMainThread();  // first, on the thread that runs the event loop
  TSimpleUIScope Dispatcher;  // SimpleUI, for as long as main() runs
  std::string Label;          // main-thread state, as a widget would be
  auto Worker = platform::MakeThread<TSimpleThread>(/*AInitCOM=*/false);
  Worker->PostJob([&Label] {  // on the worker thread
    auto Result = std::make_unique<std::string>("sum 5050");
    TSimpleUI::Post(std::move(Result),  // the action runs on the main thread;
                    [&Label](std::string& Text) { Label = Text; });  // then Result is freed
  });
  // ... the main thread's event loop runs the delivery (a bridge does that)
  //! [post]
  const std::thread::id MainId = std::this_thread::get_id();
  bool OnMain = false;
  TSimpleUI::Post([&] { OnMain = std::this_thread::get_id() == MainId; });
  const bool Delivered = snippets::PumpUntilOrTimeout([&] { return Label == "sum 5050" && OnMain; },
                                                      std::chrono::seconds(10));
  //! [shutdown]
  Worker.reset();      // stop the workers first,
  TSimpleUI::Flush();  // then deliver what they posted while its targets exist
  //! [shutdown]
  return snippets::Verdict(Delivered, "the worker's result reached the main thread");
}
