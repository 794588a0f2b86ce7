// SPDX-License-Identifier: MIT
// The loop-independent half of the loop benchmarks (LoopHarness.h): the
// measurements, their repetition in a random order, and the table.
//
// Methods, the same as the Qt benchmarks' (bench/RESULTS.md): every
// multi-threaded measurement starts its threads, waits until each is at a
// gate and only then starts the clock; ratios are taken repetition by
// repetition (repetition i of one case against repetition i of the other) or
// sample by sample within one case, and shown as the median with the spread
// (min..max); a goal is met only when the whole spread meets it.
#include "LoopHarness.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <latch>
#include <limits>
#include <map>
#include <mutex>
#include <random>
#include <thread>
#include <utility>

#include "../Measure.h"
#include "simplethreads/framework/uSimpleUI.h"
#include "simplethreads/platform/MainThread.h"

using namespace simplethreads;

namespace bench {

bool TLoop::Post(int Route, TItem& Item) {
  if (Route > 0) return PostTheirs(Route - 1, Item);
  TSimpleUI::Post(
      &Item, [](void* Data) { static_cast<TItem*>(Data)->Run(); }, nullptr);
  return true;
}

namespace {

using Clock = FloorClock;
using TFigures = std::map<std::string, double>;

// A loop's or a route's name as it goes into file names.
std::string FileKey(std::string Key) {
  for (char& C : Key)
    if (C == ' ' || C == '/' || C == ':') C = '-';
  return Key;
}

double Median(std::vector<double> V) { return Percentile(std::move(V), 0.5); }

// Counts its runs, and those that ran off the main thread (a route that
// called the item on the posting thread would not be a cross-thread call).
// N is written where the items run (the main thread) and read by others as
// a count: relaxed is enough, the readers act on no data the runs wrote.
class TCounter final : public TItem {
 public:
  void Run() override {
    if (!platform::IsMainThread()) OffMain.fetch_add(1, std::memory_order_relaxed);
    N.fetch_add(1, std::memory_order_relaxed);
  }
  std::atomic<std::int64_t> N{0};
  std::atomic<std::int64_t> OffMain{0};
};

// Quits the loop when run.
class TQuitter final : public TItem {
 public:
  explicit TQuitter(TLoop& Loop) : FLoop(Loop) {}
  void Run() override { FLoop.Quit(); }

 private:
  TLoop& FLoop;
};

// Fails the whole run, saying what never happened, if a case outlives its
// bound: a route that lost an item would otherwise leave the loop running for
// ever.
class TWatchdog {
 public:
  TWatchdog()
      : FThread([this] {
          std::unique_lock Lock(FMutex);
          for (;;) {
            if (FDone) return;
            if (FArmed) {
              // Any Arm or Disarm since ends this wait: the deadline is that
              // arming's alone.
              const std::uint64_t Armed = FArmings;
              if (!FWake.wait_until(Lock, FDeadline,
                                    [&] { return FDone || !FArmed || FArmings != Armed; })) {
                std::fprintf(stderr, "loop benchmarks: %s did not end within %d s\n", FWhat.c_str(),
                             FBoundS);
                std::fflush(stderr);
                std::_Exit(2);
              }
            } else {
              FWake.wait(Lock, [this] { return FDone || FArmed; });
            }
          }
        }) {}
  ~TWatchdog() {
    {
      std::lock_guard Lock(FMutex);
      FDone = true;
    }
    FWake.notify_all();
    FThread.join();
  }
  TWatchdog(const TWatchdog&) = delete;
  TWatchdog& operator=(const TWatchdog&) = delete;
  void Arm(std::string What, int BoundS) {
    {
      std::lock_guard Lock(FMutex);
      FWhat = std::move(What);
      FBoundS = BoundS;
      FDeadline = Clock::now() + std::chrono::seconds(BoundS);
      FArmed = true;
      ++FArmings;
    }
    FWake.notify_all();
  }
  void Disarm() {
    {
      std::lock_guard Lock(FMutex);
      FArmed = false;
    }
    FWake.notify_all();
  }

 private:
  std::mutex FMutex;
  std::condition_variable FWake;
  // All guarded by FMutex.
  bool FDone = false, FArmed = false;
  std::uint64_t FArmings = 0;
  std::string FWhat;
  int FBoundS = 0;
  Clock::time_point FDeadline;
  std::thread FThread;  // last: it starts once the rest exists
};

// Posters threads post one counter flat out for FloodMs while the loop's own
// timer ticks on the main thread; the lateness of each tick whose interval
// began during the flood is recorded (so a timer starved for the whole flood
// still shows, by its one late tick). Then the loop drains what is queued.
TFigures Flood(TLoop& Loop, int Route, int Posters, const TLoopConfig& Config,
               const std::string& Timeline) {
  TCounter Delivered;
  // Counts only, added to relaxed: the sampler reads them as they go, and
  // the main thread's last reads follow the posters' release of PostersLeft.
  std::atomic<std::int64_t> Posted{0}, Refused{0};
  // The posters read it relaxed: seeing it late costs a few more posts.
  std::atomic<bool> Stop{false};
  std::atomic<int> PostersLeft{Posters};
  std::latch Ready(Posters + 2);
  std::vector<std::thread> Threads;
  for (int T = 0; T < Posters; ++T) {
    Threads.emplace_back([&] {
      Ready.arrive_and_wait();
      std::int64_t Mine = 0, NotTaken = 0;
      while (!Stop.load(std::memory_order_relaxed)) {
        if (!Loop.Post(Route, Delivered)) {
          ++NotTaken;
          continue;
        }
        if ((++Mine & 63) == 0) Posted.fetch_add(64, std::memory_order_relaxed);
      }
      Posted.fetch_add(Mine & 63, std::memory_order_relaxed);
      Refused.fetch_add(NotTaken, std::memory_order_relaxed);
      // Release: the main thread's acquire load of zero sees every count.
      PostersLeft.fetch_sub(1, std::memory_order_release);
    });
  }
  struct TSample {
    double Ms;
    std::int64_t Posted, Delivered;
  };
  std::vector<TSample> Samples;
  double Secs = 0;
  std::int64_t PostedAtStop = 0, DeliveredAtStop = 0;
  const auto Start = Clock::now();
  std::thread Sampler([&] {
    Ready.arrive_and_wait();
    auto Next = Clock::now();
    while (Clock::now() - Start < std::chrono::milliseconds(Config.FloodMs)) {
      Next += std::chrono::milliseconds(10);
      std::this_thread::sleep_until(Next);
      Samples.push_back({Us(Clock::now() - Start) / 1000, Posted.load(), Delivered.N.load()});
    }
    PostedAtStop = Posted.load();
    DeliveredAtStop = Delivered.N.load();
    Secs = Us(Clock::now() - Start) / 1e6;
    Stop.store(true);
  });
  std::vector<double> Late;
  std::vector<std::pair<double, double>> LateAt;
  auto Last = Clock::now();
  bool IntervalInFlood = true;
  Clock::time_point DrainEnd;
  Loop.StartTimer([&] {
    const auto Now = Clock::now();
    if (IntervalInFlood) {
      const double L = std::max(0.0, Us(Now - Last) / 1000 - Loop.TimerPeriodMs());
      Late.push_back(L);
      LateAt.emplace_back(Us(Now - Start) / 1000, L);
    }
    Last = Now;
    IntervalInFlood = !Stop.load();
    if (!IntervalInFlood && PostersLeft.load(std::memory_order_acquire) == 0 &&
        Delivered.N.load() >= Posted.load()) {
      DrainEnd = Now;
      Loop.Quit();
    }
  });
  Ready.arrive_and_wait();
  Last = Clock::now();
  Loop.Run();
  Loop.StopTimer();
  for (auto& T : Threads) T.join();
  Sampler.join();
  if (!Timeline.empty()) {
    if (FILE* F = std::fopen(Timeline.c_str(), "w")) {
      std::fprintf(F, "# blocks: ms posted delivered | ms timer_late_ms\n");
      for (const TSample& S : Samples)
        std::fprintf(F, "%.3f %lld %lld\n", S.Ms, static_cast<long long>(S.Posted),
                     static_cast<long long>(S.Delivered));
      std::fprintf(F, "\n\n");
      for (const auto& [At, L] : LateAt) std::fprintf(F, "%.3f %.3f\n", At, L);
      std::fclose(F);
    }
  }
  return {{"posted_per_s", static_cast<double>(PostedAtStop) / Secs},
          {"delivered_per_s", static_cast<double>(DeliveredAtStop) / Secs},
          {"refused_per_s", static_cast<double>(Refused.load()) / Secs},
          {"timer_ticks", static_cast<double>(Late.size())},
          {"timer_p50_ms", Percentile(Late, 0.5)},
          {"timer_p99_ms", Percentile(Late, 0.99)},
          {"timer_max_ms", Percentile(Late, 1.0)},
          {"drain_after_s", Us(DrainEnd - Start) / 1e6 - Secs},
          {"off_main", static_cast<double>(Delivered.OffMain.load())}};
}

// One item at a time into an idle system, every route in turn and then the
// two-wake-up floor, each sample after a gap in which every thread sleeps.
class TStamp final : public TItem {
 public:
  explicit TStamp(TLoop& Loop) : FLoop(Loop) {}
  void Run() override {
    Executed = Clock::now();
    OffMain = OffMain || !platform::IsMainThread();
    FLoop.Quit();
  }
  Clock::time_point Posted;    // written by the poster before it posts
  Clock::time_point Executed;  // written where the item runs
  bool OffMain = false;

 private:
  TLoop& FLoop;
};

TFigures Latency(TLoop& Loop, int Routes, const TLoopConfig& Config) {
  const std::chrono::microseconds Gap(Config.LatencyGapUs);
  TTwoWakes Floor(Gap);
  TGate Go;
  std::atomic<bool> Stop{false};
  TStamp Stamp(Loop);
  int Route = 0;  // written by the main thread before its bump of Go
  std::thread Poster([&] {
    std::uint32_t Seen = 0;
    for (;;) {
      Go.WaitPast(Seen);
      Seen = Go.Word.load();
      if (Stop.load()) return;
      std::this_thread::sleep_for(Gap);
      Stamp.Posted = Clock::now();
      Loop.Post(Route, Stamp);
    }
  });
  std::vector<std::vector<double>> Samples(static_cast<std::size_t>(Routes));
  std::vector<double> Floors;
  for (int I = 0; I < Config.LatencySamples; ++I) {
    for (int R = 0; R < Routes; ++R) {
      Route = R;
      Go.Bump();
      Loop.Run();
      Samples[static_cast<std::size_t>(R)].push_back(Us(Stamp.Executed - Stamp.Posted));
    }
    Floors.push_back(Floor.Sample());
  }
  Stop.store(true);
  Go.Bump();
  Poster.join();
  TFigures F{{"floor_p50_us", Percentile(Floors, 0.5)},
             {"floor_p99_us", Percentile(Floors, 0.99)},
             {"off_main", Stamp.OffMain ? 1.0 : 0.0}};
  for (int R = 0; R < Routes; ++R) {
    const auto& S = Samples[static_cast<std::size_t>(R)];
    const std::string K = std::to_string(R);
    F["p50_us/" + K] = Percentile(S, 0.5);
    F["p99_us/" + K] = Percentile(S, 0.99);
    F["max_us/" + K] = Percentile(S, 1.0);
    if (!Config.DataDir.empty()) {
      const std::string File =
          Config.DataDir + "/latency-" + FileKey(Loop.Name()) + "-" + K + ".txt";
      if (FILE* Out = std::fopen(File.c_str(), "w")) {
        for (const double V : S) std::fprintf(Out, "%.3f\n", V);
        std::fclose(Out);
      }
    }
  }
  return F;
}

// Processor time per item at 1 kHz: one pacer posts blocks of PacedBlock
// items, one a millisecond, the routes in turn; each block's time is the
// process's, net of the pacer's own outside its posts, taken once the
// block's last item has run.
TFigures PacedCpu(TLoop& Loop, int Routes, const TLoopConfig& Config) {
  const int Blocks = Routes * std::max(1, Config.PacedItems / Config.PacedBlock);
  TCounter Delivered;
  TQuitter Finish(Loop);
  std::vector<double> Cpu(static_cast<std::size_t>(Routes));
  std::vector<int> Items(static_cast<std::size_t>(Routes));
  bool Late = false;
  std::latch Ready(2);
  std::thread Pacer([&] {
    Ready.arrive_and_wait();
    auto Next = Clock::now();
    std::int64_t Expected = 0;
    for (int B = 0; B < Blocks; ++B) {
      const auto Kind = static_cast<std::size_t>(B % Routes);
      const double Proc0 = ProcessCpuUs();
      const double Own0 = ThreadCpuUs();
      double InPosts = 0;
      for (int I = 0; I < Config.PacedBlock; ++I) {
        Next += std::chrono::milliseconds(1);
        std::this_thread::sleep_until(Next);
        const double C0 = ThreadCpuUs();
        Loop.Post(static_cast<int>(Kind), Delivered);
        InPosts += ThreadCpuUs() - C0;
      }
      Expected += Config.PacedBlock;
      Next += std::chrono::milliseconds(1);
      std::this_thread::sleep_until(Next);
      if (Delivered.N.load() < Expected) Late = true;
      while (Delivered.N.load() < Expected)
        std::this_thread::sleep_for(std::chrono::microseconds(100));
      const double Own = ThreadCpuUs() - Own0;
      Cpu[Kind] += ProcessCpuUs() - Proc0 - (Own - InPosts);
      Items[Kind] += Config.PacedBlock;
      Next = Clock::now();
    }
    Loop.Post(0, Finish);
  });
  Ready.arrive_and_wait();
  Loop.Run();
  Pacer.join();
  TFigures F{{"late", Late ? 1.0 : 0.0},
             {"off_main", static_cast<double>(Delivered.OffMain.load())}};
  for (int R = 0; R < Routes; ++R) {
    const auto I = static_cast<std::size_t>(R);
    F["cpu_us_per_item/" + std::to_string(R)] = Cpu[I] / std::max(1, Items[I]);
  }
  return F;
}

// Heap bytes per queued item: QueuedItems posted from a helper thread while
// the main thread is out of its loop (so nothing runs yet), the heap read
// before and after; then the loop drains them.
TFigures QueuedBytes(TLoop& Loop, int Route, const TLoopConfig& Config) {
  const std::int64_t N = Config.QueuedItems;
  TCounter Delivered;
  double Before = 0, After = 0;
  std::int64_t Taken = 0;
  std::thread Helper([&] {
    Before = Loop.HeapInUse();
    for (std::int64_t I = 0; I < N; ++I) Taken += Loop.Post(Route, Delivered) ? 1 : 0;
    After = Loop.HeapInUse();
  });
  Helper.join();
  if (Taken > 0) {
    // The loop's own routes need not run their items in order with anything
    // else posted, so the loop's timer looks until every one has run.
    Loop.StartTimer([&] {
      if (Delivered.N.load() >= Taken) Loop.Quit();
    });
    Loop.Run();
    Loop.StopTimer();
  }
  return {{"heap_bytes_per_item", Taken > 0 ? (After - Before) / static_cast<double>(Taken) : 0},
          {"refused", static_cast<double>(N - Taken)},
          {"off_main", static_cast<double>(Delivered.OffMain.load())}};
}

struct TCase {
  std::string Name;
  int BoundS;
  std::function<TFigures()> Measure;
};

// The table: each row is a figure or a goal with its median and spread.
class TTable {
 public:
  // Op is ">=" or "<=" for a goal, "" for a figure shown for reference.
  void Row(const std::string& What, const std::vector<double>& V, const char* Op, double Bound,
           const std::string& Figures = "") {
    char M[32] = "-", S[48] = "-", G[24] = "", Met[8] = "";
    if (!V.empty()) {
      const auto [Lo, Hi] = std::minmax_element(V.begin(), V.end());
      std::snprintf(M, sizeof M, "%.3g", Median(V));
      std::snprintf(S, sizeof S, "%.3g..%.3g", *Lo, *Hi);
    }
    if (*Op != '\0') {
      std::snprintf(G, sizeof G, "%s %g", Op, Bound);
      const bool Ok = !V.empty() && std::all_of(V.begin(), V.end(), [&](double X) {
        return std::strcmp(Op, ">=") == 0 ? X >= Bound : X <= Bound;
      });
      std::snprintf(Met, sizeof Met, "%s", V.empty() ? "-" : Ok ? "yes" : "NO");
    }
    std::printf("%-64s %9s %19s %9s %4s  %s\n", What.c_str(), M, S, G, Met, Figures.c_str());
  }
};

}  // namespace

bool ParseLoopOptions(int Argc, char** Argv, TLoopConfig& Config) {
  if (const char* Dir = std::getenv("SIMPLE_BENCH_DATA")) Config.DataDir = Dir;
  for (int I = 1; I < Argc; ++I) {
    const std::string A = Argv[I];
    if (A == "--smoke") {
      Config.Repetitions = 1;
      Config.FloodMs = 50;
      Config.LatencySamples = 20;
      Config.PacedItems = 20;
      Config.PacedBlock = 10;
      Config.QueuedItems = 1000;
    } else if (A.rfind("--repetitions=", 0) == 0) {
      Config.Repetitions = std::max(1, std::atoi(A.c_str() + 14));
    } else if (A.rfind("--data=", 0) == 0) {
      Config.DataDir = A.substr(7);
    } else if (A.rfind("--flood-ms=", 0) == 0) {
      Config.FloodMs = std::max(10, std::atoi(A.c_str() + 11));
    } else if (A.rfind("--only=", 0) == 0) {
      Config.Only = A.substr(7);
    } else {
      std::fprintf(
          stderr,
          "usage: %s [--smoke] [--repetitions=N] [--data=DIR] [--flood-ms=N] [--only=CASE]\n",
          Argv[0]);
      return false;
    }
  }
  return true;
}

int RunLoopBenchmarks(TLoop& Loop, const TLoopConfig& Config) {
  const std::vector<std::string> Theirs = Loop.TheirRoutes();
  const int Routes = static_cast<int>(Theirs.size()) + 1;
  std::vector<std::string> RouteName{"SimpleUI"};
  RouteName.insert(RouteName.end(), Theirs.begin(), Theirs.end());
  const std::string L = Loop.Name();

  std::vector<TCase> Cases;
  for (int R = 0; R < Routes; ++R) {
    for (const int T : Config.FloodPosters) {
      Cases.push_back({"flood/" + std::to_string(R) + "/" + std::to_string(T), 300, [&, R, T] {
                         const std::string File =
                             Config.DataDir.empty()
                                 ? ""
                                 : Config.DataDir + "/flood-" + FileKey(L) + "-" +
                                       FileKey(RouteName[static_cast<std::size_t>(R)]) + "-" +
                                       std::to_string(T) + ".csv";
                         return Flood(Loop, R, T, Config, File);
                       }});
    }
    Cases.push_back(
        {"bytes/" + std::to_string(R), 120, [&, R] { return QueuedBytes(Loop, R, Config); }});
  }
  Cases.push_back({"latency", 300, [&] { return Latency(Loop, Routes, Config); }});
  Cases.push_back({"cpu", 300, [&] { return PacedCpu(Loop, Routes, Config); }});

  // Every repetition of every case, in a random order.
  std::vector<std::size_t> Order;
  for (int Rep = 0; Rep < Config.Repetitions; ++Rep)
    for (std::size_t C = 0; C < Cases.size(); ++C)
      if (Cases[C].Name.find(Config.Only) != std::string::npos) Order.push_back(C);
  std::shuffle(Order.begin(), Order.end(), std::mt19937(std::random_device{}()));
  std::map<std::string, std::vector<TFigures>> Runs;
  {
    TWatchdog Watchdog;
    for (const std::size_t C : Order) {
      Watchdog.Arm(L + " " + Cases[C].Name, Cases[C].BoundS);
      Runs[Cases[C].Name].push_back(Cases[C].Measure());
      Watchdog.Disarm();
    }
  }
  int Result = 0;
  for (const auto& [Name, Reps] : Runs) {
    for (const TFigures& F : Reps) {
      auto It = F.find("off_main");
      if (It != F.end() && It->second > 0) {
        std::fprintf(stderr, "%s %s: an item ran off the main thread\n", L.c_str(), Name.c_str());
        Result = 1;
      }
    }
  }

  auto Series = [&](const std::string& Case, const std::string& Key) {
    std::vector<double> V;
    for (const TFigures& F : Runs[Case]) {
      auto It = F.find(Key);
      if (It != F.end()) V.push_back(It->second);
    }
    return V;
  };
  auto Med = [&](const std::string& Case, const std::string& Key) {
    return Median(Series(Case, Key));
  };
  auto Pairs = [](const std::vector<double>& A, const std::vector<double>& B, auto F) {
    std::vector<double> V;
    for (std::size_t I = 0; I < std::min(A.size(), B.size()); ++I) V.push_back(F(A[I], B[I]));
    return V;
  };
  // A loop that delivered nothing during a flood loses to any that did.
  auto Div = [](double A, double B) {
    return B != 0 ? A / B : A > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  };
  auto Fmt = [](const char* F, double A, double B = 0, double C = 0, double D = 0) {
    char Buf[160];
    std::snprintf(Buf, sizeof Buf, F, A, B, C, D);
    return std::string(Buf);
  };

  TTable Table;
  std::printf(
      "\n%s: %s against %s; %d repetitions in a random order\n", L.c_str(), RouteName[0].c_str(),
      [&] {
        std::string S;
        for (std::size_t I = 1; I < RouteName.size(); ++I) S += (I > 1 ? ", " : "") + RouteName[I];
        return S;
      }()
          .c_str(),
      Config.Repetitions);
  std::printf("%-64s %9s %19s %9s %4s  %s\n", "goal or figure", "median", "spread", "goal", "met",
              "figures (medians)");
  for (const int T : Config.FloodPosters) {
    const std::string Ours = "flood/0/" + std::to_string(T);
    const std::string Head = L + " flood, " + std::to_string(T) + " posters: ";
    Table.Row(Head + "SimpleUI delivered items/s", Series(Ours, "delivered_per_s"), "", 0);
    for (int R = 1; R < Routes; ++R) {
      const std::string Th = "flood/" + std::to_string(R) + "/" + std::to_string(T);
      const std::string& N = RouteName[static_cast<std::size_t>(R)];
      Table.Row(Head + "delivered SimpleUI / " + N,
                Pairs(Series(Ours, "delivered_per_s"), Series(Th, "delivered_per_s"), Div),
                ">=", 1.0,
                Fmt("%.0f / %.0f", Med(Ours, "delivered_per_s"), Med(Th, "delivered_per_s")));
    }
    std::string Others;
    for (int R = 1; R < Routes; ++R) {
      const std::string Th = "flood/" + std::to_string(R) + "/" + std::to_string(T);
      Others += (R > 1 ? "; " : "") + RouteName[static_cast<std::size_t>(R)] +
                Fmt(" %.3g (max %.3g)", Med(Th, "timer_p99_ms"), Med(Th, "timer_max_ms"));
    }
    Table.Row(Head + "SimpleUI timer lateness p99 ms", Series(Ours, "timer_p99_ms"), "<=", 2.0,
              Others);
    for (int R = 1; R < Routes; ++R) {
      const std::string Th = "flood/" + std::to_string(R) + "/" + std::to_string(T);
      Table.Row(Head + RouteName[static_cast<std::size_t>(R)] + " timer lateness p99 ms",
                Series(Th, "timer_p99_ms"), "", 0);
    }
  }
  const std::vector<double> P50 = Series("latency", "p50_us/0"),
                            P99 = Series("latency", "p99_us/0");
  const std::vector<double> F50 = Series("latency", "floor_p50_us"),
                            F99 = Series("latency", "floor_p99_us");
  Table.Row(L + " isolated post p50 / two wake-ups p50, paired", Pairs(P50, F50, Div), "<=", 1.2,
            Fmt("%.1f / %.1f us", Median(P50), Median(F50)));
  Table.Row(L + " isolated post p99 / two wake-ups p99, paired", Pairs(P99, F99, Div), "<=", 1.5,
            Fmt("%.1f / %.1f us", Median(P99), Median(F99)));
  for (int R = 1; R < Routes; ++R) {
    const std::string K = std::to_string(R);
    const std::string& N = RouteName[static_cast<std::size_t>(R)];
    const std::vector<double> T50 = Series("latency", "p50_us/" + K);
    const std::vector<double> T99 = Series("latency", "p99_us/" + K);
    Table.Row(
        L + " isolated post p50 us, SimpleUI - " + N,
        Pairs(P50, T50, [](double A, double B) { return A - B; }), "", 0,
        Fmt("%.1f - %.1f us (p99 %.1f, %.1f)", Median(P50), Median(T50), Median(P99), Median(T99)));
    Table.Row(L + " isolated post p50 SimpleUI / " + N, Pairs(P50, T50, Div), "", 0);
  }
  const std::vector<double> C0 = Series("cpu", "cpu_us_per_item/0");
  for (int R = 1; R < Routes; ++R) {
    const std::vector<double> CR = Series("cpu", "cpu_us_per_item/" + std::to_string(R));
    Table.Row(L + " CPU per item at 1 kHz, SimpleUI / " + RouteName[static_cast<std::size_t>(R)] +
                  ", paired",
              Pairs(C0, CR, Div), "", 0, Fmt("%.1f / %.1f us", Median(C0), Median(CR)));
  }
  std::string TheirBytes;
  for (int R = 1; R < Routes; ++R)
    TheirBytes += (R > 1 ? ", " : "") + RouteName[static_cast<std::size_t>(R)] +
                  Fmt(" %.0f", Med("bytes/" + std::to_string(R), "heap_bytes_per_item"));
  Table.Row(L + " heap bytes per queued item, SimpleUI", Series("bytes/0", "heap_bytes_per_item"),
            "<=", 100, TheirBytes);

  std::printf("\n");
  for (int R = 0; R < Routes; ++R) {
    const std::string& N = RouteName[static_cast<std::size_t>(R)];
    for (const int T : Config.FloodPosters) {
      const std::string C = "flood/" + std::to_string(R) + "/" + std::to_string(T);
      std::printf(
          "%s flood %s x%d: posted %.0f/s, delivered %.0f/s, refused %.0f/s, timer "
          "p50/p99/max %.2f/%.2f/%.1f ms over %.0f ticks, drain after %.2f s\n",
          L.c_str(), N.c_str(), T, Med(C, "posted_per_s"), Med(C, "delivered_per_s"),
          Med(C, "refused_per_s"), Med(C, "timer_p50_ms"), Med(C, "timer_p99_ms"),
          Med(C, "timer_max_ms"), Med(C, "timer_ticks"), Med(C, "drain_after_s"));
    }
    const std::string K = std::to_string(R);
    std::printf(
        "%s latency %s: p50 %.1f us, p99 %.1f us, max %.0f us; CPU %.1f us per item; "
        "%.0f heap bytes per queued item (%.0f refused)\n",
        L.c_str(), N.c_str(), Med("latency", "p50_us/" + K), Med("latency", "p99_us/" + K),
        Med("latency", "max_us/" + K), Med("cpu", "cpu_us_per_item/" + K),
        Med("bytes/" + K, "heap_bytes_per_item"), Med("bytes/" + K, "refused"));
  }
  std::printf(
      "%s two wake-ups in series: p50 %.1f us, p99 %.1f us; a paced block ran late in "
      "%.0f of %zu runs\n",
      L.c_str(), Median(F50), Median(F99),
      [&] {
        double S = 0;
        for (const double V : Series("cpu", "late")) S += V;
        return S;
      }(),
      Series("cpu", "late").size());
  std::fflush(stdout);
  return Result;
}

}  // namespace bench
