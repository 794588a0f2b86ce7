// SPDX-License-Identifier: MIT
// Benchmarks of the main-thread dispatcher (TSimpleUI) side by side with Qt's
// own cross-thread calls, and of the summation worker's pauses.
//
// Everything runs in one process whose main thread is the platform's main
// thread and runs a real Qt event loop (QEventLoop on a QCoreApplication).
// The dispatcher's main-thread calls reach that loop through the program's Qt
// bridge (TQtBridge): its wake hook posts a QEvent whose handler calls
// platform::CheckSynchronize.
//
// Every multi-threaded benchmark uses manual time: the clock starts when the
// posting threads are released (they have been created and are waiting at a
// gate) and stops when the last item has run on the main thread, so thread
// creation and joining are not counted.
//
// Names (the run script and the results table rely on them):
//   BM_Dispatch/SimpleUI, BM_Dispatch/QtBlockingQueued, BM_Dispatch/QtQueued
//   BM_DispatchLatency/SimpleUI, BM_DispatchLatency/QtBlockingQueued
//   BM_DrainDepth/<N>, BM_Posters/<T>, BM_SumRun/<terms>
#include "DispatchBench.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QObject>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <latch>
#include <memory>
#include <semaphore>
#include <string>
#include <thread>
#include <vector>

#include "simplethreads/framework/uSimpleUI.h"
#include "simplethreads/platform/Thread.h"
#include "summation/uSumThread.h"

using namespace simplethreads;

namespace bench {
namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration D) { return std::chrono::duration<double>(D).count(); }

// One timed batch: counts the items that have run on the main thread and ends
// the main thread's loop when the last one has. Main thread only, except
// Loop and Target, which are set before any item is posted.
struct TBatch {
  QEventLoop* Loop = nullptr;
  std::int64_t Target = 0;
  std::int64_t Executed = 0;
  Clock::time_point Finished;
};

void ExecuteCounted(void* Data) {
  auto* Batch = static_cast<TBatch*>(Data);
  if (++Batch->Executed == Batch->Target) {
    Batch->Finished = Clock::now();
    Batch->Loop->quit();
  }
}

// The posting side of a throughput run: Posters threads, each posting
// PerPoster items once released.
enum class TMechanism { SimpleUI, QtBlockingQueued, QtQueued };

// One batch's times: until the last item ran, and until the last post returned.
struct TBatchTimes {
  double Elapsed;
  double Posting;
};

// Runs one batch: starts the posting threads, waits until each is at the gate,
// starts the clock, releases them, runs the main thread's loop until the last
// item has run, and returns the elapsed time and the posting time.
TBatchTimes RunBatch(TMechanism Mechanism, int Posters, std::int64_t PerPoster, QObject& Context) {
  QEventLoop Loop;
  TBatch Batch;
  Batch.Loop = &Loop;
  Batch.Target = PerPoster * Posters;
  std::latch Ready(Posters);
  std::latch Gate(1);
  std::vector<Clock::time_point> PostsDone(static_cast<std::size_t>(Posters));

  auto Body = [&](std::size_t Poster) {
    Ready.count_down();
    Gate.wait();
    switch (Mechanism) {
      case TMechanism::SimpleUI:
        for (std::int64_t I = 0; I < PerPoster; ++I)
          TSimpleUI::Post(&Batch, ExecuteCounted, nullptr);
        break;
      case TMechanism::QtBlockingQueued:
        for (std::int64_t I = 0; I < PerPoster; ++I) {
          QMetaObject::invokeMethod(
              &Context, [&Batch] { ExecuteCounted(&Batch); }, Qt::BlockingQueuedConnection);
        }
        break;
      case TMechanism::QtQueued:
        for (std::int64_t I = 0; I < PerPoster; ++I) {
          QMetaObject::invokeMethod(
              &Context, [&Batch] { ExecuteCounted(&Batch); }, Qt::QueuedConnection);
        }
        break;
    }
    PostsDone[Poster] = Clock::now();
  };

  std::vector<std::unique_ptr<QThread>> Threads;
  for (int T = 0; T < Posters; ++T) {
    Threads.emplace_back(QThread::create(Body, static_cast<std::size_t>(T)));
    Threads.back()->start();
  }
  Ready.wait();
  const Clock::time_point Start = Clock::now();
  Gate.count_down();
  Loop.exec();
  for (auto& Thread : Threads) Thread->wait();
  return {Seconds(Batch.Finished - Start),
          Seconds(*std::max_element(PostsDone.begin(), PostsDone.end()) - Start)};
}

// With Paired, each timed batch follows an untimed one-poster batch of the
// same items, and the counter vs_one_poster is the rate of the timed batches
// over that of the one-poster batches: a ratio of two rates taken moments
// apart, with the machine in the same state, where two benchmarks run at
// different times may meet it in different states (which processors the
// host gives the dispatcher and the main thread sets the one-poster rate).
void RunThroughput(benchmark::State& State, TMechanism Mechanism, int Posters,
                   bool Paired = false) {
  QObject Context;  // lives on the main thread: Qt's calls run there
  const std::int64_t PerPoster = Config().DispatchItems / Posters;
  double Total = 0, TotalOne = 0, Posting = 0;
  for (auto _ : State) {
    if (Paired) TotalOne += RunBatch(Mechanism, 1, PerPoster * Posters, Context).Elapsed;
    const TBatchTimes Times = RunBatch(Mechanism, Posters, PerPoster, Context);
    State.SetIterationTime(Times.Elapsed);
    Total += Times.Elapsed;
    Posting += Times.Posting;
  }
  const std::int64_t Items = static_cast<std::int64_t>(State.iterations()) * PerPoster * Posters;
  State.SetItemsProcessed(Items);
  State.counters["ns_per_item"] = Total * 1e9 / static_cast<double>(Items);
  // How much of the batch the posts themselves took: near 1, the posters'
  // own rate bounds the batch, not the deliveries.
  State.counters["posting_share"] = Posting / Total;
  if (Paired) State.counters["vs_one_poster"] = TotalOne / Total;
}

// One item at a time on an idle system: the posting thread waits a gap after
// the previous item has run (so that every thread involved has gone back to
// sleep), then stamps the time and posts; the main thread stamps the time
// when the item runs. p50 and p99 of the difference are reported.
struct TLatencySample {
  QEventLoop* Loop = nullptr;  // set by the main thread before releasing the poster
  Clock::time_point Posted;    // written by the poster before it posts
  Clock::time_point Executed;  // written on the main thread
};

void ExecuteSample(void* Data) {
  auto* Sample = static_cast<TLatencySample*>(Data);
  Sample->Executed = Clock::now();
  Sample->Loop->quit();
}

void RunLatency(benchmark::State& State, TMechanism Mechanism) {
  QObject Context;
  TLatencySample Sample;
  std::binary_semaphore Go(0);
  std::atomic<bool> Stop{false};
  const auto Gap = std::chrono::microseconds(Config().LatencyGapUs);

  std::unique_ptr<QThread> Poster(QThread::create([&] {
    for (;;) {
      Go.acquire();
      if (Stop.load()) return;
      std::this_thread::sleep_for(Gap);
      Sample.Posted = Clock::now();
      if (Mechanism == TMechanism::SimpleUI) {
        TSimpleUI::Post(&Sample, ExecuteSample, nullptr);
      } else if (Mechanism == TMechanism::QtQueued) {
        QMetaObject::invokeMethod(
            &Context, [&Sample] { ExecuteSample(&Sample); }, Qt::QueuedConnection);
      } else {
        QMetaObject::invokeMethod(
            &Context, [&Sample] { ExecuteSample(&Sample); }, Qt::BlockingQueuedConnection);
      }
    }
  }));
  Poster->start();

  std::vector<double> Samples;
  for (auto _ : State) {
    QEventLoop Loop;
    Sample.Loop = &Loop;
    Go.release();
    Loop.exec();
    const double Latency = Seconds(Sample.Executed - Sample.Posted);
    State.SetIterationTime(Latency);
    Samples.push_back(Latency);
  }
  Stop.store(true);
  Go.release();
  Poster->wait();

  std::sort(Samples.begin(), Samples.end());
  auto Percentile = [&Samples](double P) {
    const auto Index = static_cast<std::size_t>(P * static_cast<double>(Samples.size() - 1) + 0.5);
    return Samples[std::min(Index, Samples.size() - 1)] * 1e6;
  };
  if (!Samples.empty()) {
    State.counters["p50_us"] = Percentile(0.50);
    State.counters["p99_us"] = Percentile(0.99);
    State.counters["max_us"] = Samples.back() * 1e6;
  }
  // The samples of the last repetition, for the distribution plots.
  if (const char* Dir = std::getenv("SIMPLE_BENCH_DATA")) {
    const char* Name = Mechanism == TMechanism::SimpleUI   ? "SimpleUI"
                       : Mechanism == TMechanism::QtQueued ? "QtQueued"
                                                           : "QtBlockingQueued";
    if (FILE* F = std::fopen((std::string(Dir) + "/latency-" + Name + ".txt").c_str(), "w")) {
      for (const double V : Samples) std::fprintf(F, "%.3f\n", V * 1e6);
      std::fclose(F);
    }
  }
}

// N items queued first (the dispatcher takes the first and waits for the
// main thread, which is not pumping yet), then drained by the main loop.
void RunDrainDepth(benchmark::State& State) {
  const std::int64_t N = State.range(0);
  double Total = 0;
  for (auto _ : State) {
    QEventLoop Loop;
    TBatch Batch;
    Batch.Loop = &Loop;
    Batch.Target = N;
    for (std::int64_t I = 0; I < N; ++I) TSimpleUI::Post(&Batch, ExecuteCounted, nullptr);
    const Clock::time_point Start = Clock::now();
    Loop.exec();
    const double Elapsed = Seconds(Batch.Finished - Start);
    State.SetIterationTime(Elapsed);
    Total += Elapsed;
  }
  const std::int64_t Items = static_cast<std::int64_t>(State.iterations()) * N;
  State.SetItemsProcessed(Items);
  State.counters["ns_per_item"] = Total * 1e9 / static_cast<double>(Items);
}

// A run of the summation worker, start to outcome, against the floor that its
// pauses set (terms x 5 ms).
void RunSum(benchmark::State& State) {
  const auto Terms = static_cast<std::int32_t>(State.range(0));
  auto Worker = platform::MakeThread<TSumThread>(false);
  Worker->SetCount(Terms);
  std::binary_semaphore Done(0);
  Clock::time_point Ended;  // written by the worker before Done is released
  TSumResult Result = TSumResult::srError;
  std::int32_t Sum = 0;
  Worker->SetOnResult([&](TSumThread& Sender, TSumResult AResult) {
    Ended = Clock::now();
    Result = AResult;
    Sum = Sender.Sum();
    Done.release();
  });
  const double Floor = Terms * Worker->TermPause() / 1000.0;
  const std::int32_t Expected = Terms * (Terms + 1) / 2;
  double Total = 0;
  double Shortest = 1e9;
  double Longest = 0;
  for (auto _ : State) {
    const Clock::time_point Start = Clock::now();
    Worker->StartWork();
    Done.acquire();
    const double Elapsed = Seconds(Ended - Start);
    State.SetIterationTime(Elapsed);
    Total += Elapsed;
    Shortest = std::min(Shortest, Elapsed);
    Longest = std::max(Longest, Elapsed);
    if (Result != TSumResult::srDone || Sum != Expected) {
      State.SkipWithError("the run did not end with srDone and the expected total");
      break;
    }
  }
  const double Mean =
      Total / static_cast<double>(std::max<benchmark::IterationCount>(State.iterations(), 1));
  State.counters["floor_ms"] = Floor * 1e3;
  State.counters["mean_ms"] = Mean * 1e3;
  State.counters["min_ms"] = Shortest * 1e3;
  State.counters["max_ms"] = Longest * 1e3;
  State.counters["over_floor_pct"] = (Mean - Floor) / Floor * 100.0;
}

}  // namespace

TConfig& Config() {
  static TConfig Instance;
  return Instance;
}

void RegisterBenchmarks() {
  const TConfig& C = Config();
  benchmark::RegisterBenchmark(
      "BM_Dispatch/SimpleUI",
      [](benchmark::State& S) { RunThroughput(S, TMechanism::SimpleUI, 1); })
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark(
      "BM_Dispatch/QtBlockingQueued",
      [](benchmark::State& S) { RunThroughput(S, TMechanism::QtBlockingQueued, 1); })
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark(
      "BM_Dispatch/QtQueued",
      [](benchmark::State& S) { RunThroughput(S, TMechanism::QtQueued, 1); })
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);

  benchmark::RegisterBenchmark("BM_DispatchLatency/SimpleUI",
                               [](benchmark::State& S) { RunLatency(S, TMechanism::SimpleUI); })
      ->UseManualTime()
      ->Iterations(C.LatencySamples)
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("BM_DispatchLatency/QtQueued",
                               [](benchmark::State& S) { RunLatency(S, TMechanism::QtQueued); })
      ->UseManualTime()
      ->Iterations(C.LatencySamples)
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark(
      "BM_DispatchLatency/QtBlockingQueued",
      [](benchmark::State& S) { RunLatency(S, TMechanism::QtBlockingQueued); })
      ->UseManualTime()
      ->Iterations(C.LatencySamples)
      ->Unit(benchmark::kMicrosecond);

  auto* Depth = benchmark::RegisterBenchmark("BM_DrainDepth", RunDrainDepth)
                    ->UseManualTime()
                    ->Unit(benchmark::kMillisecond);
  for (const std::int64_t N : C.Depths) Depth->Arg(N);

  benchmark::RegisterBenchmark("BM_Posters",
                               [](benchmark::State& S) {
                                 const int Posters = static_cast<int>(S.range(0));
                                 RunThroughput(S, TMechanism::SimpleUI, Posters, Posters > 1);
                               })
      ->Arg(1)
      ->Arg(4)
      ->Arg(16)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);

  benchmark::RegisterBenchmark("BM_SumRun", RunSum)
      ->Arg(100)
      ->UseManualTime()
      ->Iterations(C.SumRuns)
      ->Unit(benchmark::kMillisecond);
}

}  // namespace bench
