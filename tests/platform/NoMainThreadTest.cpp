// SPDX-License-Identifier: MIT
// A program that never made a thread the main thread (it forgot
// platform::SetMainThread): every call that needs the main thread fails with a
// message that says what to call and where, not only that the caller is on the
// wrong thread. Its own entry point, which leaves SetMainThread uncalled.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

#include "simplethreads/platform/MainThread.h"

using namespace simplethreads;

namespace {

struct TCallCase {
  const char* Name;
  std::function<void()> Call;
  const char* Says;  // the part of the message that names the call
};

TEST(WithoutSetMainThread, EachMainThreadCallSaysToCallSetMainThreadAndWhere) {
  const TCallCase Cases[] = {
      {"CheckSynchronize", [] { platform::CheckSynchronize(0); },
       "CheckSynchronize must be called on the main thread"},
      {"SetMainThreadWakeHook", [] { platform::SetMainThreadWakeHook([] {}); },
       "SetMainThreadWakeHook must be called on the main thread"},
      {"Synchronize", [] { platform::Synchronize([] {}); },
       "Synchronize: no main thread has been set"},
  };
  for (const TCallCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    try {
      Case.Call();
      ADD_FAILURE() << Case.Name << " ran although no thread is the main thread";
    } catch (const std::logic_error& E) {
      const std::string What = E.what();
      for (const char* Part : {Case.Says, "call platform::SetMainThread() once",
                               "at the start of main()", "on the thread that runs the event loop"})
        EXPECT_NE(What.find(Part), std::string::npos)
            << "\"" << What << "\" lacks \"" << Part << "\"";
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
