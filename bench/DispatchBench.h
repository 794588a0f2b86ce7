// SPDX-License-Identifier: MIT
// Registration of the benchmarks and the knobs that a short smoke pass turns
// down. Main thread only.
#pragma once

#include <cstdint>
#include <vector>

namespace bench {

struct TConfig {
  // Items per timed batch of BM_Dispatch and BM_Posters.
  std::int64_t DispatchItems = 8000;
  // Samples of each BM_DispatchLatency benchmark, and the idle gap before each.
  int LatencySamples = 2000;
  int LatencyGapUs = 1000;
  // Queue depths of BM_DrainDepth.
  std::vector<std::int64_t> Depths{1000, 10000, 100000, 1000000};
  // Runs of BM_SumRun.
  int SumRuns = 10;
  // Length of each BM_Flood, and items of each BM_PacedCpu (one a millisecond).
  int FloodMs = 1000;
  int PacedItems = 1000;
};

TConfig& Config();

// Registers every benchmark with the current Config().
void RegisterBenchmarks();
// The floors, floods, heap bytes and paced processor time (FloodBench.cpp).
void RegisterFloodBenchmarks();

}  // namespace bench
