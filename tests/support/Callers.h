// SPDX-License-Identifier: MIT
// Threads that make numbered main-thread calls, for the tests of the ways into
// an event loop: every call must arrive, on the main thread, each thread's in
// the order it made them, with nothing but the loop under test pumping.
//
// Threads: construct, query and destroy on the platform's main thread. The
// calls write the record on the main thread only (they run there); the
// callers themselves touch only the atomic count of finished threads.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "simplethreads/platform/Event.h"

namespace testsupport {

class TCallers {
 public:
  // Starts Threads threads, each making CallsEach calls with
  // platform::Synchronize, one after the other; with a Start event, each
  // waits for it first (bounded: a thread that is never let go fails the
  // test).
  TCallers(int Threads, int CallsEach, simplethreads::platform::TEvent* Start = nullptr);
  // Runs the calls still queued (platform::PumpUntil, as a join would), so
  // that a loop that failed to deliver them leaves no thread blocked, then
  // joins the threads; bounded by a watchdog.
  ~TCallers();
  TCallers(const TCallers&) = delete;
  TCallers& operator=(const TCallers&) = delete;

  // Whether every call has run (the last of them may not have returned to
  // its thread yet). Main thread.
  bool AllRan() const;
  // Empty when every call ran on the main thread and each thread's calls ran
  // in order; otherwise what went wrong, for the failure message.
  std::string Fault() const;
  // How many calls have run. Main thread.
  std::size_t Ran() const;

 private:
  struct TRecord {
    std::vector<int> Seen;  // written by the calls, on the main thread
    bool OffMain = false;   // likewise
  };
  const int FCallsEach;
  std::vector<TRecord> FRecords;  // one per thread; sized before the threads start
  std::atomic<int> FFinished{0};
  std::vector<std::thread> FThreads;
};

// Whether Make, run on a thread of its own (not the main thread), throws
// std::logic_error: what every bridge does when made off the main thread.
bool ThrowsLogicErrorOffTheMainThread(const std::function<void()>& Make);

}  // namespace testsupport
