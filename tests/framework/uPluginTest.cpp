// SPDX-License-Identifier: MIT
// A plugin and the program that loads it share the framework's state: one
// dispatcher, one main thread, one current-thread record per thread. Holds
// in the shared build, where both reach the framework through the same
// shared libraries; a copy of the framework inside the plugin would have its
// own SimpleUI (null here), its own main thread (none) and its own
// thread-local state.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "Plugin.h"
#include "Pump.h"
#include "Waits.h"
#include "simplethreads/framework/uSimpleThread.h"
#include "simplethreads/framework/uSimpleUI.h"
#include "simplethreads/platform/Event.h"
#include "simplethreads/platform/MainThread.h"

using namespace simplethreads;

namespace {

TEST(Plugin, SeesTheProgramsDispatcherAndMainThread) {
  TSimpleUIScope Scope;
  ASSERT_NE(SimpleUI.load(), nullptr);
  EXPECT_EQ(testplugin::Dispatcher(), SimpleUI.load()) << "the plugin has a dispatcher of its own";
  EXPECT_TRUE(testplugin::OnMainThread()) << "the plugin does not know the program's main thread";

  // A post from the plugin's own thread goes through the program's
  // dispatcher: the program's Flush waits for it, and it runs on the main
  // thread that the program set.
  std::atomic<int> Ran{0};
  std::atomic<bool> RanOnMainThread{false};
  const std::string Error = testplugin::PostFromPluginThread([&] {
    RanOnMainThread = platform::IsMainThread();
    ++Ran;
  });
  ASSERT_EQ(Error, "") << "the plugin's post failed";
  {
    testsupport::TWatchdog Guard("the plugin's post was never delivered by the program's Flush");
    TSimpleUI::Flush();
  }
  EXPECT_EQ(Ran.load(), 1);
  EXPECT_TRUE(RanOnMainThread);
}

class TProbeThread final : public TSimpleThread {
 public:
  TProbeThread() : TSimpleThread(false) {}
};

TEST(Plugin, SeesTheProgramsThreadLocalState) {
  // On a worker the program made: the plugin's view of the current thread
  // object and of the main thread is the program's.
  auto Worker = platform::MakeThread<TProbeThread>();
  platform::TEvent Done;
  platform::TThread* SeenByProgram = nullptr;
  platform::TThread* SeenByPlugin = nullptr;
  bool PluginOnMainThread = true;
  Worker->PostJob([&] {
    SeenByProgram = platform::TThread::Current();
    SeenByPlugin = testplugin::CurrentThread();
    PluginOnMainThread = testplugin::OnMainThread();
    Done.SetEvent();
  });
  ASSERT_TRUE(testsupport::Signalled(Done)) << "the worker never ran its job";
  EXPECT_EQ(SeenByProgram, static_cast<platform::TThread*>(Worker.get()));
  EXPECT_EQ(SeenByPlugin, SeenByProgram) << "the plugin has thread-local state of its own";
  EXPECT_FALSE(PluginOnMainThread);
  EXPECT_EQ(testplugin::CurrentThread(), nullptr);  // the main thread is no TThread
}

}  // namespace
