// SPDX-License-Identifier: MIT
// The measurements that compare TSimpleUI::Post through a loop's bridge with
// that loop's own cross-thread calls, the same for every loop: a flood with
// the loop's own timer probed meanwhile, isolated posts paired sample by
// sample with the two-wake-up floor, processor time per item at 1 kHz with
// the routes in alternating blocks, and heap bytes per queued item. A loop is
// adapted by deriving from TLoop; RunLoopBenchmarks runs every measurement of
// every route, repeated and interleaved, and prints the goals table.
//
// Threads: the process's main thread is the platform's main thread; it
// constructs the loop and the dispatcher (TSimpleUIScope) and calls
// RunLoopBenchmarks, which starts and joins every other thread itself.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace bench {

// Something posted: Run is called on the main thread by whichever route
// carried it. One object may be posted many times over.
class TItem {
 public:
  virtual void Run() = 0;

 protected:
  ~TItem() = default;
};

// An event loop on the main thread, with the dispatcher's bridge to it and
// the loop's own ways of calling the main thread from another thread.
// Route 0 is TSimpleUI::Post (through the bridge); routes 1.. are the loop's
// own. Post may be called on any thread; everything else on the main thread.
class TLoop {
 public:
  virtual ~TLoop() = default;
  // "GLib", "Asio", ...: the rows' prefix.
  virtual std::string Name() const = 0;
  // The loop's own routes, in order (route 1, 2, ...).
  virtual std::vector<std::string> TheirRoutes() const = 0;
  // Route 0 posts with TSimpleUI::Post; the others call PostTheirs(Route - 1).
  // Returns false if the loop refused the item (a full queue).
  bool Post(int Route, TItem& Item);
  // Runs the loop until Quit is called from something it runs.
  virtual void Run() = 0;
  virtual void Quit() = 0;
  // A repeating timer of the loop at its finest period, each tick calling
  // Tick on the main thread; at most one at a time.
  virtual void StartTimer(std::function<void()> Tick) = 0;
  virtual void StopTimer() = 0;
  virtual double TimerPeriodMs() const { return 1.0; }
  // Bytes the process's heap holds in use now (0 if the loop cannot say).
  virtual double HeapInUse() const = 0;

 protected:
  virtual bool PostTheirs(int Route, TItem& Item) = 0;
};

struct TLoopConfig {
  int Repetitions = 5;
  int FloodMs = 1000;
  std::vector<int> FloodPosters{4, 16};
  int LatencySamples = 1000;
  int LatencyGapUs = 1000;
  int PacedItems = 1000;  // per route
  int PacedBlock = 50;
  int QueuedItems = 100000;
  std::string DataDir;  // timelines and latency samples go here if set
  std::string Only;     // only the cases whose name holds this (for a profile)
};

// Parses --smoke (a very short pass), --repetitions=N, --data=DIR,
// --flood-ms=N (each flood's length) and --only=CASE (the cases whose name holds CASE:
// flood/<route>/<posters>, bytes/<route>, latency, cpu; route 0 is SimpleUI); returns false, having
// said why, on anything else.
bool ParseLoopOptions(int Argc, char** Argv, TLoopConfig& Config);

// Runs every measurement of every route Config.Repetitions times, all in a
// random order, prints each figure's median and spread and the goals, and
// returns 0 (1 if a measurement failed).
int RunLoopBenchmarks(TLoop& Loop, const TLoopConfig& Config);

}  // namespace bench
