// SPDX-License-Identifier: MIT
// The reference's example of TPollBridge: a poll() loop of one's own that
// runs the main-thread calls.
#include <poll.h>
#include <simplethreads/framework/uSimpleThread.h>
#include <simplethreads/framework/uSimpleUI.h>
#include <simplethreads/platform/MainThread.h>
#include <simplethreads/platform/Thread.h>
#include <simplethreads/pollbridge/uPollBridge.h>

#include <chrono>
#include <iterator>

#include "SnippetPump.h"

using namespace simplethreads;

int main() {
  const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  auto TimeLeft = [&] { return std::chrono::steady_clock::now() < Deadline; };
  //! [loop]
  platform::SetMainThread();
  TPollBridge Bridge;  // readable while main-thread calls wait
  TSimpleUIScope Dispatcher;
  bool Running = true;
  auto Worker = platform::MakeThread<TSimpleThread>(/*AInitCOM=*/false);
  Worker->PostJob([&Running] { TSimpleUI::Post([&Running] { Running = false; }); });
  pollfd Watched[] = {{Bridge.Descriptor(), POLLIN, 0} /* , your own descriptors */};
  while (Running && TimeLeft()) {
    ::poll(Watched, std::size(Watched), /*timeout ms=*/100);
    if (Watched[0].revents & POLLIN) Bridge.Dispatch();  // runs the queued calls
  }
  Worker.reset();
  //! [loop]
  // In time: the join above would run a call that the loop missed.
  return snippets::Verdict(!Running && TimeLeft(), "the worker's post ran from the poll() loop");
}
