// SPDX-License-Identifier: MIT
#include "Plugin.h"

#include <exception>
#include <thread>
#include <utility>

#include "simplethreads/platform/MainThread.h"

namespace testplugin {

// Reports the framework's state from inside this library and posts a job from a thread started
// here.
simplethreads::TSimpleUI* Dispatcher() { return simplethreads::SimpleUI.load(); }

bool OnMainThread() { return simplethreads::platform::IsMainThread(); }

simplethreads::platform::TThread* CurrentThread() {
  return simplethreads::platform::TThread::Current();
}

std::string PostFromPluginThread(std::function<void()> Job) {
  std::string Error;
  std::thread Poster([&] {
    try {
      simplethreads::TSimpleUI::Post(std::move(Job));
    } catch (const std::exception& E) {
      Error = E.what();
    }
  });
  // Joining first ends the thread's use of Job and Error, both captured by reference, before Error
  // is read.
  Poster.join();
  return Error;
}

}  // namespace testplugin
