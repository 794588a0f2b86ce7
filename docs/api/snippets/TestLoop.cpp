// SPDX-License-Identifier: MIT
// The reference's example of TTestLoop: a test of code that posts to the main
// thread, with no test framework.
#include <simplethreads/framework/uSimpleThread.h>
#include <simplethreads/framework/uSimpleUI.h>
#include <simplethreads/platform/Thread.h>
#include <simplethreads/testing/uTestLoop.h>

#include <chrono>
#include <string>

#include "SnippetPump.h"

using namespace simplethreads;
using namespace std::chrono_literals;

int main() {
  //! [test]
  TTestLoop Loop;  // on the test's thread: the main thread, its loop, SimpleUI
  std::string Label;
  auto Worker = platform::MakeThread<TSimpleThread>(/*AInitCOM=*/false);
  Worker->PostJob([&Label] { TSimpleUI::Post([&Label] { Label = "done"; }); });
  const bool Done = Loop.RunUntil([&] { return Label == "done"; }, 5s);
  Worker.reset();  // stop the workers before the loop goes
  //! [test]
  return snippets::Verdict(Done, "the worker's post ran on the test loop");
}
