// SPDX-License-Identifier: MIT
// Test entry point: the thread that runs the tests is the platform's main
// thread, so tests can pump main-thread calls as the program's loop would.
//
// First of all, main marks that the program reached it: when
// SIMPLE_START_MARK names a file, it creates that file (empty). A launcher
// that starts the program under an emulation (cmake/wine-run.sh) reads a
// missing mark as proof that the program never ran, and may start it again;
// a program that marked and then failed has failed.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "simplethreads/platform/MainThread.h"

using namespace simplethreads;

namespace {

void MarkStart() {
  const char* Path = std::getenv("SIMPLE_START_MARK");
  if (!Path || !*Path) return;
  if (std::FILE* Mark = std::fopen(Path, "w")) std::fclose(Mark);
}

}  // namespace

int main(int argc, char** argv) {
  MarkStart();
  platform::SetMainThread();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
