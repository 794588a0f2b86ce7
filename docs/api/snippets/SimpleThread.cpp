// SPDX-License-Identifier: MIT
// The reference's example of TSimpleThread: a cancellable job, cancelled
// while the thread goes on serving, then the thread stopped.
#include <simplethreads/framework/uSimpleThread.h>
#include <simplethreads/platform/Event.h>
#include <simplethreads/platform/Thread.h>

#include <atomic>

#include "SnippetPump.h"

using namespace simplethreads;

int main() {
  std::atomic<bool> Ended{false};
  platform::TEvent Started;
  platform::TEvent NextRan;
  //! [cancellable job]
  auto Worker = platform::MakeThread<TSimpleThread>(/*AInitCOM=*/false);
  Worker->PostJob([&](TJobControl& Control) {  // runs on the worker thread
    Started.SetEvent();
    while (!Control.Cancelled()) Control.Sleep(10);  // returns early on a cancel
    Ended = true;
  });
  // ... later, from any thread, for instance a Cancel button's handler
  // (CancelJob hits the job running now only, so this one waits until it runs):
  Started.WaitFor(5000);
  Worker->CancelJob();                           // ends that job,
  Worker->PostJob([&] { NextRan.SetEvent(); });  // and the thread serves the next
  //! [cancellable job]
  const bool Served = NextRan.WaitFor(5000) == platform::TWaitResult::wrSignaled;
  //! [stop]
  Worker.reset();  // stops the thread: abort, terminate, wake, join
  //! [stop]
  return snippets::Verdict(Ended && Served, "the cancelled job ended and the next job ran");
}
