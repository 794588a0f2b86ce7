// SPDX-License-Identifier: MIT
#include "Plugin.h"

#include <string>

#include "simplethreads/framework/uSimpleThread.h"
#include "simplethreads/framework/uSimpleUI.h"
#include "simplethreads/platform/Event.h"
#include "simplethreads/platform/MainThread.h"

namespace {

// Sums 1 to 100 on a worker thread and hands the result, 5050, to the calling thread, which
// formats it into a namespace-level string and returns that string's text.
class TWorker final : public simplethreads::TSimpleThread {
 public:
  TWorker() : TSimpleThread(false) {}
};

// Written on the main thread only.
std::string Line;

}  // namespace

const char* plugin_run() {
  using namespace simplethreads;
  platform::SetMainThread();
  TSimpleUIScope Scope;
  Line = "plugin: no delivery";
  // Declared before Worker, so it outlives the thread object whose job holds a reference to it.
  platform::TEvent Posted;
  {
    auto Worker = platform::MakeThread<TWorker>();
    Worker->PostJob([&Posted] {
      int Sum = 0;
      for (int I = 1; I <= 100; ++I) Sum += I;
      TSimpleUI::Post([Sum] {
        Line =
            "plugin: sum " + std::to_string(Sum) +
            (platform::IsMainThread() ? " delivered on the main thread" : " delivered elsewhere");
      });
      // Set after the post, so once the wait succeeds the delivery is already queued for Flush.
      Posted.SetEvent();
    });
    if (Posted.WaitFor(10000) != platform::TWaitResult::wrSignaled)
      return "plugin: the worker never posted";
    TSimpleUI::Flush();
  }
  return Line.c_str();
}
