// Test entry point: the thread that runs the tests is the platform's main
// thread, so tests can pump main-thread calls as the program's loop would.
#include <gtest/gtest.h>

#include "simplethreads/platform/MainThread.h"

using namespace simplethreads;

int main(int argc, char** argv) {
  platform::SetMainThread();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
