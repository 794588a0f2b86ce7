// SPDX-License-Identifier: MIT
// Entry point of the benchmarks. The process's main thread is the platform's
// main thread and runs the Qt event loop; the dispatcher exists for the whole
// run. After the usual output it prints the ratios that the results table
// reports.
//
// Extra option (before the benchmark library's own): --smoke runs a very
// short pass of every benchmark (smaller batches and depths, few samples).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QCoreApplication>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "DispatchBench.h"
#include "simplethreads/framework/uSimpleUI.h"
#include "simplethreads/platform/MainThread.h"
#include "simplethreads/qtbridge/uQtBridge.h"

using namespace simplethreads;

namespace {

// The console output, plus a table of ratios once every benchmark has run.
class TRatioReporter final : public benchmark::ConsoleReporter {
 public:
  explicit TRatioReporter(OutputOptions Options) : ConsoleReporter(Options) {}

  void ReportRuns(const std::vector<Run>& Runs) override {
    for (const Run& R : Runs) {
      // With --benchmark_repetitions the median stands for the repetitions.
      const bool Median = R.run_type == Run::RT_Aggregate && R.aggregate_name == "median";
      if ((R.run_type != Run::RT_Iteration && !Median) || R.error_occurred) continue;
      // The registered name and its argument, without the library's suffixes
      // (iterations, manual time).
      std::string Name = R.run_name.function_name;
      if (!R.run_name.args.empty()) Name += "/" + R.run_name.args;
      FRuns[Name] = R;
    }
    ConsoleReporter::ReportRuns(Runs);
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    PrintRatios();
  }

 private:
  const Run* Find(const std::string& Name) const {
    auto It = FRuns.find(Name);
    return It == FRuns.end() ? nullptr : &It->second;
  }
  double Counter(const std::string& Name, const std::string& Key) const {
    const Run* R = Find(Name);
    if (!R) return 0;
    auto It = R->counters.find(Key);
    return It == R->counters.end() ? 0 : It->second.value;
  }

  static void Line(const char* What, double A, double B, double Ratio, const char* Goal) {
    std::printf("%-46s %12.2f %12.2f %8.3f   %s\n", What, A, B, Ratio, Goal);
  }

  void PrintRatios() const {
    std::printf("\n%-46s %12s %12s %8s   %s\n", "Ratio", "A", "B", "A/B", "goal");
    auto Ratio = [](double A, double B) { return B == 0 ? 0.0 : A / B; };

    const double Ui = Counter("BM_Dispatch/SimpleUI", "items_per_second");
    const double Blocking = Counter("BM_Dispatch/QtBlockingQueued", "items_per_second");
    const double Queued = Counter("BM_Dispatch/QtQueued", "items_per_second");
    Line("throughput items/s SimpleUI / QtBlockingQueued", Ui, Blocking, Ratio(Ui, Blocking),
         ">= 1.0");
    Line("throughput items/s SimpleUI / QtQueued", Ui, Queued, Ratio(Ui, Queued), "(reference)");

    const double UiP50 = Counter("BM_DispatchLatency/SimpleUI", "p50_us");
    const double QtP50 = Counter("BM_DispatchLatency/QtBlockingQueued", "p50_us");
    Line("latency p50 us SimpleUI / QtBlockingQueued", UiP50, QtP50, Ratio(UiP50, QtP50), "<= 1.0");
    const double UiP99 = Counter("BM_DispatchLatency/SimpleUI", "p99_us");
    const double QtP99 = Counter("BM_DispatchLatency/QtBlockingQueued", "p99_us");
    Line("latency p99 us SimpleUI / QtBlockingQueued", UiP99, QtP99, Ratio(UiP99, QtP99),
         "(reference)");

    // The deepest and shallowest depths that ran (1e6 and 1e3 in a full run).
    std::string Deep, Shallow;
    long DeepN = -1, ShallowN = -1;
    for (const auto& [Name, R] : FRuns) {
      if (Name.rfind("BM_DrainDepth/", 0) != 0) continue;
      const long N = std::stol(Name.substr(std::strlen("BM_DrainDepth/")));
      if (DeepN < 0 || N > DeepN) DeepN = N, Deep = Name;
      if (ShallowN < 0 || N < ShallowN) ShallowN = N, Shallow = Name;
    }
    if (DeepN > 0) {
      const double D = Counter(Deep, "ns_per_item");
      const double S = Counter(Shallow, "ns_per_item");
      const std::string What =
          "ns/item depth " + std::to_string(DeepN) + " / " + std::to_string(ShallowN);
      Line(What.c_str(), D, S, Ratio(D, S), "<= 1.2");
    }

    const double P16 = Counter("BM_Posters/16", "items_per_second");
    const double P1 = Counter("BM_Posters/1", "items_per_second");
    Line("throughput items/s 16 posters / 1 poster", P16, P1, Ratio(P16, P1), ">= 0.8");

    const double Sum = Counter("BM_SumRun/100", "mean_ms");
    const double Floor = Counter("BM_SumRun/100", "floor_ms");
    const double Shortest = Counter("BM_SumRun/100", "min_ms");
    Line("SumRun/100 mean ms / floor ms", Sum, Floor, Ratio(Sum, Floor), "<= 1.015");
    Line("SumRun/100 shortest ms / floor ms", Shortest, Floor, Ratio(Shortest, Floor), ">= 1.0");
    std::fflush(stdout);
  }

  std::map<std::string, Run> FRuns;
};

}  // namespace

int main(int argc, char** argv) {
  // Take out our own option before either library sees the arguments.
  bool Smoke = false;
  int Kept = 1;
  for (int I = 1; I < argc; ++I) {
    if (std::strcmp(argv[I], "--smoke") == 0) {
      Smoke = true;
    } else {
      argv[Kept++] = argv[I];
    }
  }
  argc = Kept;
  argv[argc] = nullptr;

  if (Smoke) {
    bench::TConfig& C = bench::Config();
    C.DispatchItems = 1600;
    C.LatencySamples = 50;
    C.Depths = {100, 1000};
    C.SumRuns = 1;
    C.FloodMs = 50;
    C.PacedItems = 20;
  }

  QCoreApplication App(argc, argv);
  platform::SetMainThread();
  int Result = 0;
  {
    TQtBridge Bridge;
    TSimpleUIScope Dispatcher;

    bench::RegisterBenchmarks();
    bench::RegisterFloodBenchmarks();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    const bool Colour = ::isatty(STDOUT_FILENO) != 0;
    TRatioReporter Reporter(Colour ? benchmark::ConsoleReporter::OO_ColorTabular
                                   : benchmark::ConsoleReporter::OO_Tabular);
    if (benchmark::RunSpecifiedBenchmarks(&Reporter) == 0) Result = 1;
    benchmark::Shutdown();
  }
  return Result;
}
