// SPDX-License-Identifier: MIT
// Benchmarks at the machine's limits: the floors that bound a hand-over, a
// flood of posts with the main loop's responsiveness probed meanwhile, heap
// bytes per queued item, and processor time per delivered item at a paced
// 1 kHz. Linux only (futex, thread CPU clocks, mallinfo2).
//
// Names (bench/ratios.py relies on them):
//   BM_Floor/FutexPingPong       one_way_us: one futex wake-up, p50 of a ping-pong
//   BM_Floor/TwoWakesInSeries    p50_us: a wakes b, b wakes c (c runs), p50
//   BM_Floor/SpinHandoff         one_way_us: a spinning hand-off, p50
//   BM_LatencyPaired             an isolated SimpleUI post and the two-wake-up
//                                floor in turn: p50_us, p99_us, floor_p50_us,
//                                floor_p99_us, vs_floor_p50, vs_floor_p99
//   BM_Flood/<mechanism>/<T>     T threads post flat out for Config().FloodMs:
//                                posted_per_s, delivered_per_s, timer_p50/p99/max_ms,
//                                event_p50/p99/max_ms, drain_after_s
//   BM_QueuedBytes/<mechanism>   heap_bytes_per_item with 10^5 items queued
//   BM_PacedCpu/<mechanism>      cpu_us_per_item (all threads but the pacer),
//                                main_cpu_us_per_item, at 1 kHz
//   BM_PacedCpuPaired            the same, SimpleUI and QtBlockingQueued in
//                                turn in one run: cpu_us_per_item,
//                                blocking_cpu_us_per_item, vs_blocking_queued
// With SIMPLE_BENCH_DATA=<dir> in the environment, each flood also writes its
// timeline (flood-<mechanism>-<T>.csv: ms, posted, delivered, probe lateness).
#include <benchmark/benchmark.h>
#include <linux/futex.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QObject>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <latch>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DispatchBench.h"
#include "Measure.h"
#include "simplethreads/framework/uSimpleUI.h"

using namespace simplethreads;

namespace bench {
namespace {

using Clock = std::chrono::steady_clock;

// One futex wake-up: two threads take turns sleeping; half a round trip.
void RunFutexPingPong(benchmark::State& State) {
  TGate Ping, Pong;
  std::atomic<bool> Stop{false};
  std::thread Other([&] {
    std::uint32_t Seen = 0;
    for (;;) {
      Ping.WaitPast(Seen);
      Seen = Ping.Word.load();
      if (Stop.load()) return;
      Pong.Bump();
    }
  });
  std::vector<double> Samples;
  for (auto _ : State) {
    const std::uint32_t Seen = Pong.Word.load();
    const auto T0 = Clock::now();
    Ping.Bump();
    Pong.WaitPast(Seen);
    const double RoundTrip = Us(Clock::now() - T0);
    State.SetIterationTime(RoundTrip / 2e6);
    Samples.push_back(RoundTrip / 2);
  }
  Stop.store(true);
  Ping.Bump();
  Other.join();
  State.counters["one_way_us"] = Percentile(Samples, 0.5);
}

void RunTwoWakes(benchmark::State& State) {
  TTwoWakes Floor(std::chrono::microseconds(Config().LatencyGapUs));
  std::vector<double> Samples;
  for (auto _ : State) {
    const double Latency = Floor.Sample();
    State.SetIterationTime(Latency / 1e6);
    Samples.push_back(Latency);
  }
  State.counters["p50_us"] = Percentile(Samples, 0.5);
  State.counters["p99_us"] = Percentile(Samples, 0.99);
}

// An isolated post and the two-wake-up floor in turn, one sample of each per
// iteration: the poster, asleep until released, waits a gap and posts one
// item while the main thread sleeps in its event loop; then the floor's
// thread a (the main thread) waits a gap and wakes b, which wakes c. The
// ratios of the two distributions (vs_floor_p50, vs_floor_p99) compare
// samples taken side by side, not in two benchmarks that may meet the machine
// in different states.
struct TPairedSample {
  Clock::time_point Posted;
  Clock::time_point Executed;
  QEventLoop* Loop = nullptr;
};

void ExecutePairedSample(void* Data) {
  auto* Sample = static_cast<TPairedSample*>(Data);
  Sample->Executed = Clock::now();
  Sample->Loop->quit();
}

void RunLatencyPaired(benchmark::State& State) {
  const auto Gap = std::chrono::microseconds(Config().LatencyGapUs);
  TTwoWakes Floor(std::chrono::microseconds(Config().LatencyGapUs));
  TGate Go;
  std::atomic<bool> Stop{false};
  TPairedSample Sample;
  std::thread Poster([&] {
    std::uint32_t Seen = 0;
    for (;;) {
      Go.WaitPast(Seen);
      Seen = Go.Word.load();
      if (Stop.load()) return;
      std::this_thread::sleep_for(Gap);
      Sample.Posted = Clock::now();
      TSimpleUI::Post(&Sample, ExecutePairedSample, nullptr);
    }
  });
  std::vector<double> Posts, Floors;
  for (auto _ : State) {
    QEventLoop Loop;
    Sample.Loop = &Loop;
    Go.Bump();
    Loop.exec();
    Posts.push_back(Us(Sample.Executed - Sample.Posted));
    Floors.push_back(Floor.Sample());
    State.SetIterationTime(Posts.back() / 1e6);
  }
  Stop.store(true);
  Go.Bump();
  Poster.join();
  const double P50 = Percentile(Posts, 0.5), P99 = Percentile(Posts, 0.99);
  const double F50 = Percentile(Floors, 0.5), F99 = Percentile(Floors, 0.99);
  State.counters["p50_us"] = P50;
  State.counters["p99_us"] = P99;
  State.counters["floor_p50_us"] = F50;
  State.counters["floor_p99_us"] = F99;
  State.counters["vs_floor_p50"] = P50 / F50;
  State.counters["vs_floor_p99"] = P99 / F99;
}

// A hand-off between two spinning threads: half a round trip.
void RunSpinHandoff(benchmark::State& State) {
  alignas(64) std::atomic<std::uint64_t> Ping{0};
  alignas(64) std::atomic<std::uint64_t> Pong{0};
  std::atomic<bool> Stop{false};
  std::thread Other([&] {
    std::uint64_t Next = 1;
    while (!Stop.load(std::memory_order_relaxed)) {
      if (Ping.load(std::memory_order_acquire) == Next) {
        Pong.store(Next, std::memory_order_release);
        ++Next;
      }
    }
  });
  std::vector<double> Samples;
  std::uint64_t N = 0;
  for (auto _ : State) {
    ++N;
    const auto T0 = Clock::now();
    Ping.store(N, std::memory_order_release);
    while (Pong.load(std::memory_order_acquire) != N) {
    }
    const double RoundTrip = Us(Clock::now() - T0);
    State.SetIterationTime(RoundTrip / 2e6);
    Samples.push_back(RoundTrip / 2);
  }
  Stop.store(true);
  Other.join();
  State.counters["one_way_us"] = Percentile(Samples, 0.5);
}

enum class TMech { SimpleUI, QtQueued, QtBlockingQueued };
const char* Name(TMech M) {
  switch (M) {
    case TMech::SimpleUI:
      return "SimpleUI";
    case TMech::QtQueued:
      return "QtQueued";
    case TMech::QtBlockingQueued:
      return "QtBlockingQueued";
  }
  return "?";
}

// Counts deliveries on the main thread.
std::atomic<std::int64_t> GDelivered{0};
void Deliver(void*) { GDelivered.fetch_add(1, std::memory_order_relaxed); }

void PostOne(TMech M, QObject& Context) {
  switch (M) {
    case TMech::SimpleUI:
      TSimpleUI::Post(nullptr, Deliver, nullptr);
      break;
    case TMech::QtQueued:
      QMetaObject::invokeMethod(
          &Context, [] { Deliver(nullptr); }, Qt::QueuedConnection);
      break;
    case TMech::QtBlockingQueued:
      QMetaObject::invokeMethod(
          &Context, [] { Deliver(nullptr); }, Qt::BlockingQueuedConnection);
      break;
  }
}

// The posted-event probe: a thread posts one every millisecond, stamped; the
// main thread records how late it is handled.
class TProbeEvent final : public QEvent {
 public:
  static QEvent::Type Kind() {
    static const auto K = static_cast<QEvent::Type>(QEvent::registerEventType());
    return K;
  }
  TProbeEvent() : QEvent(Kind()), Posted(Clock::now()) {}
  const Clock::time_point Posted;
};

class TProbeTarget final : public QObject {
 public:
  std::vector<double> EventLateMs;  // main thread only
  std::vector<std::pair<double, double>> EventAtMs;
  Clock::time_point Start;
  bool event(QEvent* E) override {
    if (E->type() == TProbeEvent::Kind()) {
      const auto Now = Clock::now();
      const double Late = Us(Now - static_cast<TProbeEvent*>(E)->Posted) / 1000;
      EventLateMs.push_back(Late);
      EventAtMs.emplace_back(Us(Now - Start) / 1000, Late);
      return true;
    }
    return QObject::event(E);
  }
};

void RunFlood(benchmark::State& State, TMech M) {
  const int Posters = static_cast<int>(State.range(0));
  const auto FloodFor = std::chrono::milliseconds(Config().FloodMs);
  QObject Context;
  std::vector<double> Posted, Delivered, TimerP50, TimerP99, TimerMax, EventP50, EventP99, EventMax,
      Drain;
  for (auto _ : State) {
    GDelivered.store(0);
    std::atomic<std::int64_t> PostedCount{0};
    std::atomic<bool> Stop{false};
    std::latch Ready(Posters + 3);
    std::atomic<int> PostersLeft{Posters};
    TProbeTarget Target;
    std::vector<std::thread> Threads;
    for (int T = 0; T < Posters; ++T) {
      Threads.emplace_back([&] {
        Ready.arrive_and_wait();
        std::int64_t Mine = 0;
        while (!Stop.load(std::memory_order_relaxed)) {
          PostOne(M, Context);
          if ((++Mine & 63) == 0) PostedCount.fetch_add(64, std::memory_order_relaxed);
        }
        PostedCount.fetch_add(Mine & 63, std::memory_order_relaxed);
        PostersLeft.fetch_sub(1);
      });
    }
    std::thread Prober([&] {
      Ready.arrive_and_wait();
      auto Next = Clock::now();
      while (!Stop.load()) {
        Next += std::chrono::milliseconds(1);
        std::this_thread::sleep_until(Next);
        QCoreApplication::postEvent(&Target, new TProbeEvent);
      }
    });
    // The timeline and the end of the flood: a sampler reads the counts every
    // 10 ms and stops the posters once the flood's time is up.
    struct TSample {
      double Ms;
      std::int64_t Posted, Delivered;
    };
    std::vector<TSample> Timeline;
    double Secs = 0;
    std::int64_t PostedAtStop = 0, DeliveredAtStop = 0;
    const auto Start = Clock::now();
    Target.Start = Start;
    std::thread Sampler([&] {
      Ready.arrive_and_wait();
      auto Next = Clock::now();
      while (Clock::now() - Start < FloodFor) {
        Next += std::chrono::milliseconds(10);
        std::this_thread::sleep_until(Next);
        Timeline.push_back(
            {Us(Clock::now() - Start) / 1000, PostedCount.load(), GDelivered.load()});
      }
      PostedAtStop = PostedCount.load();
      DeliveredAtStop = GDelivered.load();
      Secs = Us(Clock::now() - Start) / 1e6;
      Stop.store(true);
    });
    // The timer probe, on the main thread; it also ends the loop once the
    // posters have stopped and every item has run.
    std::vector<double> TimerLate;
    std::vector<std::pair<double, double>> TimerAt;
    QEventLoop Loop;
    QTimer Tick;
    Tick.setTimerType(Qt::PreciseTimer);
    Tick.setInterval(1);
    auto Last = Start;
    Clock::time_point StoppedAt{};
    QObject::connect(&Tick, &QTimer::timeout, [&] {
      const auto Now = Clock::now();
      if (!Stop.load()) {
        const double Late = std::max(0.0, Us(Now - Last) / 1000 - 1.0);
        TimerLate.push_back(Late);
        TimerAt.emplace_back(Us(Now - Start) / 1000, Late);
      }
      Last = Now;
      if (Stop.load() && PostersLeft.load() == 0 && GDelivered.load() >= PostedCount.load())
        Loop.quit();
    });
    Ready.arrive_and_wait();
    Tick.start();
    Loop.exec();  // the flood, then the drain of what is left
    Tick.stop();
    for (auto& T : Threads) T.join();
    Prober.join();
    Sampler.join();
    StoppedAt = Start + std::chrono::microseconds(static_cast<std::int64_t>(Secs * 1e6));
    QCoreApplication::sendPostedEvents(&Target);
    Posted.push_back(static_cast<double>(PostedAtStop) / Secs);
    Delivered.push_back(static_cast<double>(DeliveredAtStop) / Secs);
    Drain.push_back(Us(Clock::now() - StoppedAt) / 1e6);
    State.SetIterationTime(Secs);
    std::vector<double> EventLate = Target.EventLateMs;
    TimerP50.push_back(Percentile(TimerLate, 0.5));
    TimerP99.push_back(Percentile(TimerLate, 0.99));
    TimerMax.push_back(Percentile(TimerLate, 1.0));
    EventP50.push_back(Percentile(EventLate, 0.5));
    EventP99.push_back(Percentile(EventLate, 0.99));
    EventMax.push_back(Percentile(EventLate, 1.0));
    if (const char* Dir = std::getenv("SIMPLE_BENCH_DATA")) {
      const std::string File =
          std::string(Dir) + "/flood-" + Name(M) + "-" + std::to_string(Posters) + ".csv";
      if (FILE* F = std::fopen(File.c_str(), "w")) {
        std::fprintf(F, "# blocks: ms posted delivered | ms timer_late_ms | ms event_late_ms\n");
        for (const TSample& S : Timeline)
          std::fprintf(F, "%.3f %lld %lld\n", S.Ms, static_cast<long long>(S.Posted),
                       static_cast<long long>(S.Delivered));
        std::fprintf(F, "\n\n");
        for (const auto& [At, Late] : TimerAt) std::fprintf(F, "%.3f %.3f\n", At, Late);
        std::fprintf(F, "\n\n");
        for (const auto& [At, Late] : Target.EventAtMs) std::fprintf(F, "%.3f %.3f\n", At, Late);
        std::fclose(F);
      }
    }
  }
  auto Median = [](std::vector<double> V) { return Percentile(std::move(V), 0.5); };
  State.counters["posted_per_s"] = Median(Posted);
  State.counters["delivered_per_s"] = Median(Delivered);
  State.counters["timer_p50_ms"] = Median(TimerP50);
  State.counters["timer_p99_ms"] = Median(TimerP99);
  State.counters["timer_max_ms"] = Median(TimerMax);
  State.counters["event_p50_ms"] = Median(EventP50);
  State.counters["event_p99_ms"] = Median(EventP99);
  State.counters["event_max_ms"] = Median(EventMax);
  State.counters["drain_after_s"] = Median(Drain);
}

// Heap bytes per queued item: 10^5 items queued from the main thread (so that
// they come from the arena that mallinfo2 reports), nothing delivered yet.
void RunQueuedBytes(benchmark::State& State, TMech M) {
  constexpr std::int64_t N = 100000;
  QObject Context;
  double Bytes = 0;
  for (auto _ : State) {
    GDelivered.store(0);
    const std::size_t Before = mallinfo2().uordblks;
    for (std::int64_t I = 0; I < N; ++I) PostOne(M, Context);
    const std::size_t After = mallinfo2().uordblks;
    Bytes = static_cast<double>(After - Before) / static_cast<double>(N);
    const auto T0 = Clock::now();
    while (GDelivered.load() < N) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    State.SetIterationTime(Us(Clock::now() - T0) / 1e6);
  }
  State.counters["heap_bytes_per_item"] = Bytes;
}

// The main thread's side of a paced run: releases the pacer at Ready, then
// runs the event loop until Done() holds, looked at every 5 ms (the same
// timer whatever the mechanism, so its cost is the same on both sides).
void RunLoopUntil(std::latch& Ready, const std::function<bool()>& Done) {
  QEventLoop Loop;
  QTimer Check;
  Check.setInterval(5);
  QObject::connect(&Check, &QTimer::timeout, [&] {
    if (Done()) Loop.quit();
  });
  Ready.arrive_and_wait();
  Check.start();
  Loop.exec();
}

// The pacer's posts: Count items, one a millisecond from Next (which moves
// on); returns the processor time the posts themselves took, in microseconds.
double PacedPosts(TMech M, QObject& Context, int Count, Clock::time_point& Next) {
  double InPosts = 0;
  for (int I = 0; I < Count; ++I) {
    Next += std::chrono::milliseconds(1);
    std::this_thread::sleep_until(Next);
    const double C0 = ThreadCpuUs();
    PostOne(M, Context);
    InPosts += ThreadCpuUs() - C0;
  }
  return InPosts;
}

// Processor time per delivered item, one item a millisecond: every thread of
// the process, net of the pacer (the posting thread's own sleeping loop, but
// its Post calls count), and the main thread apart.
void RunPacedCpu(benchmark::State& State, TMech M) {
  const int Items = Config().PacedItems;
  QObject Context;
  double All = 0, Main = 0;
  for (auto _ : State) {
    GDelivered.store(0);
    double PacerNet = 0;  // the pacer's processor time outside its posts
    std::latch Ready(2);
    std::thread Pacer([&] {
      Ready.arrive_and_wait();
      const double Cpu0 = ThreadCpuUs();
      auto Next = Clock::now();
      const double InPosts = PacedPosts(M, Context, Items, Next);
      PacerNet = ThreadCpuUs() - Cpu0 - InPosts;
    });
    const double Proc0 = ProcessCpuUs();
    const double Main0 = ThreadCpuUs();
    const auto T0 = Clock::now();
    RunLoopUntil(Ready, [&] { return GDelivered.load() >= Items; });
    Pacer.join();
    const double MainUs = ThreadCpuUs() - Main0;
    const double ProcUs = ProcessCpuUs() - Proc0;
    State.SetIterationTime(Us(Clock::now() - T0) / 1e6);
    All = (ProcUs - PacerNet) / Items;
    Main = MainUs / Items;
  }
  State.counters["cpu_us_per_item"] = All;
  State.counters["main_cpu_us_per_item"] = Main;
}

// The same, SimpleUI and Qt's blocking call in turn within one run: blocks of
// PairedBlock items at 1 kHz from one pacer, alternating, each block's
// processor time taken apart (the process's, net of the pacer outside its
// posts). Counter vs_blocking_queued is SimpleUI's time per item over Qt's,
// two figures taken moments apart rather than in two benchmarks that may meet
// the machine in different states (a wake-up's cost here depends on which
// processors the host gives the threads).
void RunPacedCpuPaired(benchmark::State& State) {
  constexpr int PairedBlock = 50;
  const int Blocks = std::max(2, Config().PacedItems / PairedBlock);
  QObject Context;
  double Cpu[2] = {0, 0};
  int Items[2] = {0, 0};
  bool Late = false;
  for (auto _ : State) {
    GDelivered.store(0);
    std::atomic<bool> Finished{false};
    std::latch Ready(2);
    std::thread Pacer([&] {
      Ready.arrive_and_wait();
      auto Next = Clock::now();
      std::int64_t Expected = 0;
      for (int B = 0; B < Blocks; ++B) {
        const int Kind = B % 2;  // 0: SimpleUI, 1: Qt BlockingQueued
        const TMech M = Kind == 0 ? TMech::SimpleUI : TMech::QtBlockingQueued;
        const double Proc0 = ProcessCpuUs();
        const double Own0 = ThreadCpuUs();
        const double InPosts = PacedPosts(M, Context, PairedBlock, Next);
        // The block's last item runs before the next tick (or the block is
        // reported late and its figures still count).
        Expected += PairedBlock;
        Next += std::chrono::milliseconds(1);
        std::this_thread::sleep_until(Next);
        if (GDelivered.load() < Expected) Late = true;
        while (GDelivered.load() < Expected)
          std::this_thread::sleep_for(std::chrono::microseconds(100));
        const double Own = ThreadCpuUs() - Own0;
        Cpu[Kind] += ProcessCpuUs() - Proc0 - (Own - InPosts);
        Items[Kind] += PairedBlock;
      }
      Finished.store(true);
    });
    const auto T0 = Clock::now();
    RunLoopUntil(Ready, [&] { return Finished.load(); });
    Pacer.join();
    State.SetIterationTime(Us(Clock::now() - T0) / 1e6);
  }
  if (Late) State.SetLabel("a block's last item ran after the next tick");
  const double Simple = Cpu[0] / Items[0], Blocking = Cpu[1] / Items[1];
  State.counters["cpu_us_per_item"] = Simple;
  State.counters["blocking_cpu_us_per_item"] = Blocking;
  State.counters["vs_blocking_queued"] = Simple / Blocking;
}

}  // namespace

void RegisterFloodBenchmarks() {
  const TConfig& C = Config();
  benchmark::RegisterBenchmark("BM_Floor/FutexPingPong", RunFutexPingPong)
      ->UseManualTime()
      ->Iterations(C.LatencySamples)
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("BM_Floor/TwoWakesInSeries", RunTwoWakes)
      ->UseManualTime()
      ->Iterations(C.LatencySamples)
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("BM_Floor/SpinHandoff", RunSpinHandoff)
      ->UseManualTime()
      ->Iterations(C.LatencySamples * 10)
      ->Unit(benchmark::kMicrosecond);
  for (TMech M : {TMech::SimpleUI, TMech::QtQueued}) {
    benchmark::RegisterBenchmark((std::string("BM_Flood/") + Name(M)).c_str(),
                                 [M](benchmark::State& S) { RunFlood(S, M); })
        ->Arg(1)
        ->Arg(4)
        ->Arg(16)
        ->UseManualTime()
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((std::string("BM_QueuedBytes/") + Name(M)).c_str(),
                                 [M](benchmark::State& S) { RunQueuedBytes(S, M); })
        ->UseManualTime()
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
  }
  for (TMech M : {TMech::SimpleUI, TMech::QtQueued, TMech::QtBlockingQueued}) {
    benchmark::RegisterBenchmark((std::string("BM_PacedCpu/") + Name(M)).c_str(),
                                 [M](benchmark::State& S) { RunPacedCpu(S, M); })
        ->UseManualTime()
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::RegisterBenchmark("BM_LatencyPaired", RunLatencyPaired)
      ->UseManualTime()
      ->Iterations(C.LatencySamples)
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("BM_PacedCpuPaired", RunPacedCpuPaired)
      ->UseManualTime()
      ->Iterations(1)
      ->Unit(benchmark::kMillisecond);
}

}  // namespace bench
