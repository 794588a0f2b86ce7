// SPDX-License-Identifier: MIT
// A test of TCountdownMgt with the test loop and plain asserts: the loop runs
// the main thread's deliveries while the test waits for the manager's last
// message, and gives up after a bound instead of hanging.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <simplethreads/platform/MainThread.h>
#include <simplethreads/testing/uTestLoop.h>

#include "uCountdownMgt.h"

using namespace std::chrono_literals;

int main() {
  simplethreads::TTestLoop Loop;  // this thread is the main thread; the dispatcher runs
  std::string Label;
  std::vector<std::string> Seen;
  bool AllOnMain = true;
  {
    TCountdownMgt Manager(3);
    Manager.SetOnMessage([&](const std::string& Msg) {
      AllOnMain = AllOnMain && simplethreads::platform::IsMainThread();
      Seen.push_back(Msg);
      Label = Msg;
    });
    Manager.Start();
    if (!Loop.RunUntil([&] { return Label == "done"; }, 5s)) {
      std::printf("failed: the countdown never said done (%zu messages)\n", Seen.size());
      return 1;
    }
  }
  if (Seen != std::vector<std::string>{"3", "2", "1", "done"} || !AllOnMain) {
    std::printf("failed: the messages came out of order or off the main thread\n");
    return 1;
  }
  std::printf("countdown: 3 2 1 done, each on the main thread\n");
  return 0;
}
