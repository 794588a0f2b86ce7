// SPDX-License-Identifier: MIT
// Tasks side by side in one run: a task's round trip (the work returns, its
// ending runs on the main thread) against the same thing posted by hand
// (PostJob, then TSimpleUI::Post) and against QtConcurrent::run(...).then
// (context, ...) on Qt's thread pool; a work that reports progress a million
// times (deliveries, the worker's cost per Report, a 1 ms timer's lateness on
// the main thread meanwhile), and the cost per Report of a double and of a
// short string; heap bytes per queued task and per suspended
// coroutine. Each measure runs Repetitions times, interleaved with the
// others; the table gives the median and the spread (min..max).
//
// The main thread is the platform's and runs Qt's event loop through the Qt
// bridge, as in a program.
//
//   task_bench [repetitions]        (default 5)
//   task_bench <n> task|hand|qt      only that round trip, n times (for a profiler)
#include <QtConcurrent/QtConcurrent>
#include <QtCore/QCoreApplication>
#include <QtCore/QEventLoop>
#include <QtCore/QFuture>
#include <QtCore/QObject>
#include <QtCore/QThreadPool>
#include <QtCore/QTimer>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "TaskTrips.h"
#include "simplethreads/framework/uSimpleThread.h"
#include "simplethreads/framework/uSimpleUI.h"
#include "simplethreads/platform/Event.h"
#include "simplethreads/platform/MainThread.h"
#include "simplethreads/qtbridge/uQtBridge.h"
#include "simplethreads/tasks/uCoTask.h"
#include "simplethreads/tasks/uTask.h"

using namespace simplethreads;
using Clock = std::chrono::steady_clock;

// Heap bytes asked for, counted only while a measure turns counting on.
namespace {
std::atomic<bool> GCounting{false};
std::atomic<std::int64_t> GBytes{0};
}  // namespace

void* operator new(std::size_t Size) {
  if (GCounting.load(std::memory_order_relaxed))
    GBytes.fetch_add(static_cast<std::int64_t>(Size), std::memory_order_relaxed);
  if (void* P = std::malloc(Size ? Size : 1)) return P;
  throw std::bad_alloc();
}
void operator delete(void* P) noexcept { std::free(P); }
void operator delete(void* P, std::size_t) noexcept { std::free(P); }

namespace {

class TWorker final : public TSimpleThread {
 public:
  TWorker() : TSimpleThread(false) {}
};

double Us(Clock::duration D) { return std::chrono::duration<double, std::micro>(D).count(); }

// Processor time of the whole process (every thread), in microseconds, and
// its context switches (voluntary and not): a thread woken is one more.
struct TUsage {
  double CpuUs = 0;
  double Switches = 0;
};
TUsage ProcessUsage() {
  rusage U{};
  getrusage(RUSAGE_SELF, &U);
  return {static_cast<double>(U.ru_utime.tv_sec + U.ru_stime.tv_sec) * 1e6 +
              static_cast<double>(U.ru_utime.tv_usec + U.ru_stime.tv_usec),
          static_cast<double>(U.ru_nvcsw + U.ru_nivcsw)};
}

double Quantile(std::vector<double> V, double Q) {
  if (V.empty()) return 0;
  std::sort(V.begin(), V.end());
  return V[static_cast<std::size_t>(Q * static_cast<double>(V.size() - 1))];
}

// The median and spread of one figure across the repetitions.
struct TFigure {
  std::vector<double> Values;
  std::string Text(const char* Format = "%.2f") const {
    char Buf[128];
    const std::string F = std::string(Format) + " (" + Format + ".." + Format + ")";
    std::snprintf(Buf, sizeof Buf, F.c_str(), Quantile(Values, 0.5),
                  *std::min_element(Values.begin(), Values.end()),
                  *std::max_element(Values.begin(), Values.end()));
    return Buf;
  }
};

constexpr int Trips = 2000;

// Runs Start(Done) once per trip, one trip at a time, from the main thread's
// loop: Done is called on the main thread at the trip's end. Gives the trips'
// latencies (start to end) and the process's processor time per trip.
struct TTrips {
  std::vector<double> LatencyUs;
  double CpuUs = 0;
  double Switches = 0;  // context switches per trip
};
TTrips RunTrips(const std::function<void(std::function<void()>)>& Start) {
  TTrips Result;
  Result.LatencyUs.reserve(Trips);
  QEventLoop Loop;
  int Left = Trips;
  Clock::time_point Began;
  std::function<void()> Next;
  std::function<void()> Done = [&] {
    Result.LatencyUs.push_back(Us(Clock::now() - Began));
    if (--Left == 0) {
      Loop.quit();
      return;
    }
    Next();
  };
  Next = [&] {
    Began = Clock::now();
    Start(Done);
  };
  const TUsage Before = ProcessUsage();
  QTimer::singleShot(0, &Loop, [&] { Next(); });
  Loop.exec();
  const TUsage After = ProcessUsage();
  Result.CpuUs = (After.CpuUs - Before.CpuUs) / Trips;
  Result.Switches = (After.Switches - Before.Switches) / Trips;
  return Result;
}

struct TProgressRun {
  double Deliveries = 0;
  double NsPerReport = 0;
  double TimerP99Ms = 0;
};

// The work that reports 10^6 times: a TTaskContext's 64-bit integer, or
// through a TProgressContext<P> the value Make(I) (made before the clock
// starts, so that the figure is the Report alone).
template <class P>
auto ReportingWork(std::atomic<double>& WorkNs, [[maybe_unused]] P (*Make)(std::int64_t)) {
  constexpr std::int64_t Reports = 1'000'000;
  if constexpr (std::is_same_v<P, std::int64_t>) {
    return [&WorkNs](TTaskContext& C) {
      const auto Start = Clock::now();
      for (std::int64_t I = 1; I <= Reports; ++I) C.Report(I);
      WorkNs = std::chrono::duration<double, std::nano>(Clock::now() - Start).count() / Reports;
    };
  } else {
    return [&WorkNs, Make](TProgressContext<P>& C) {
      std::vector<P> Values;
      Values.reserve(Reports);
      for (std::int64_t I = 1; I <= Reports; ++I) Values.push_back(Make(I));
      const auto Start = Clock::now();
      for (auto& Value : Values) C.Report(std::move(Value));
      WorkNs = std::chrono::duration<double, std::nano>(Clock::now() - Start).count() / Reports;
    };
  }
}

// A work that reports 10^6 times while a 1 ms timer on the main thread
// measures its own lateness.
template <class P = std::int64_t>
TProgressRun RunProgress(TSimpleThread& Worker, const TTaskOwner& Owner,
                         P (*Make)(std::int64_t) = nullptr) {
  TProgressRun Result;
  QEventLoop Loop;
  std::vector<double> Late;
  QTimer Probe;
  Probe.setTimerType(Qt::PreciseTimer);
  Probe.setInterval(1);
  Clock::time_point Due = Clock::now() + std::chrono::milliseconds(1);
  QObject::connect(&Probe, &QTimer::timeout, &Loop, [&] {
    const auto Now = Clock::now();
    Late.push_back(std::max(0.0, Us(Now - Due) / 1000.0));
    Due = Now + std::chrono::milliseconds(1);
  });
  std::atomic<double> WorkNs{0};
  int Deliveries = 0;
  Probe.start();
  // The timer runs a few periods before and after the work, so that its
  // p99 covers the whole of the work's reports.
  auto Task = RunTask(Worker, Owner, ReportingWork<P>(WorkNs, Make));
  Task.OnProgress([&](const P&) { ++Deliveries; }).Then([&] { Loop.quit(); });
  Loop.exec();
  Probe.stop();
  Result.Deliveries = Deliveries;
  Result.NsPerReport = WorkNs.load();
  Result.TimerP99Ms = Quantile(Late, 0.99);
  return Result;
}

double HalfOf(std::int64_t I) { return static_cast<double>(I) / 2.0; }
// Ten characters: within the string's own buffer, so that the figure is the
// Report's lock and move, not the heap.
std::string TextOf(std::int64_t I) {
  char Text[16];
  std::snprintf(Text, sizeof Text, "%010lld", static_cast<long long>(I % 10'000'000'000));
  return Text;
}

// Runs the main thread's loop until every ending that the worker's tasks
// posted so far has been delivered: tasks run in order and each posts its
// ending after its run, so a task's ending posted after them all arrives
// last. A measure that follows does not pay for the deliveries of the one
// before it.
void DrainDeliveries(TSimpleThread& Worker, const TTaskOwner& Owner) {
  QEventLoop Loop;
  RunTask(Worker, Owner, [] {}).Then([&Loop] { Loop.quit(); });
  Loop.exec();
}

// Heap bytes per task queued behind one that holds the worker.
double BytesPerQueuedTask(TSimpleThread& Worker, const TTaskOwner& Owner) {
  constexpr int Queued = 10000;
  platform::TEvent Hold;
  auto Blocker = RunTask(Worker, Owner, [&Hold] { Hold.WaitFor(60000); });
  std::vector<TTask<int>> Handles;
  Handles.reserve(Queued);
  GBytes = 0;
  GCounting = true;
  for (int I = 0; I < Queued; ++I) Handles.push_back(RunTask(Worker, Owner, [I] { return I; }));
  GCounting = false;
  const double Bytes = static_cast<double>(GBytes.load()) / Queued;
  Hold.SetEvent();
  DrainDeliveries(Worker, Owner);
  return Bytes;
}

TCoTask<> Suspended(TSimpleThread& Worker, const TTaskOwner& Owner) {
  co_await ResumeOn(Worker, Owner);
}

// Heap bytes per coroutine suspended in ResumeOn (its frame, its outcome and
// its task), behind a task that holds the worker.
double BytesPerSuspendedCoroutine(TSimpleThread& Worker, const TTaskOwner& Owner) {
  constexpr int Count = 10000;
  platform::TEvent Hold;
  auto Blocker = RunTask(Worker, Owner, [&Hold] { Hold.WaitFor(60000); });
  std::vector<TCoTask<>> Handles;
  Handles.reserve(Count);
  GBytes = 0;
  GCounting = true;
  for (int I = 0; I < Count; ++I) Handles.push_back(Suspended(Worker, Owner));
  GCounting = false;
  const double Bytes = static_cast<double>(GBytes.load()) / Count;
  Hold.SetEvent();
  DrainDeliveries(Worker, Owner);
  return Bytes;
}

}  // namespace

int main(int argc, char** argv) {
  const int Repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  platform::SetMainThread();
  QCoreApplication Application(argc, argv);
  TQtBridge Bridge;
  TSimpleUIScope Dispatcher;
  auto Worker = platform::MakeNamedThread<TWorker>("TaskBench");
  TTaskOwner Owner;
  QObject Context;  // Qt's continuation context
  QThreadPool::globalInstance()->setMaxThreadCount(1);

  // The three round trips: a task, the same posted by hand, Qt's.
  const char* const Names[3] = {"task", "hand", "qt"};
  const std::function<TTrips()> Kinds[3] = {
      [&] {
        return RunTrips([&](std::function<void()> Done) {
          bench::StartTaskTrip(*Worker, Owner, std::move(Done));
        });
      },
      [&] {
        return RunTrips(
            [&](std::function<void()> Done) { bench::StartHandTrip(*Worker, std::move(Done)); });
      },
      [&] {
        return RunTrips([&](std::function<void()> Done) {
          QtConcurrent::run([] { return 1; }).then(&Context, [Done](int) { Done(); });
        });
      }};
  // task_bench <n> task|hand|qt: only that round trip, n times (for a
  // profiler).
  if (argc > 2) {
    const auto Kind = std::find(std::begin(Names), std::end(Names), std::string(argv[2]));
    if (Kind == std::end(Names)) {
      std::fprintf(stderr, "task_bench: %s is not task, hand or qt\n", argv[2]);
      return 2;
    }
    for (int R = 0; R < Repetitions; ++R) static_cast<void>(Kinds[Kind - std::begin(Names)]());
    return 0;
  }

  TFigure TaskP50, HandP50, QtP50, TaskCpu, HandCpu, QtCpu, P50Ratio, CpuRatio, QtCpuRatio;
  TFigure TaskSwitches, HandSwitches, QtSwitches;
  TFigure Deliveries, NsPerReport, NsPerReportDouble, NsPerReportText, TimerP99, TaskBytes, CoBytes;
  for (int R = 0; R < Repetitions; ++R) {
    // Each kind first in one repetition of three, so that none always follows
    // the heap measures of the repetition before.
    TTrips Runs[3];
    for (int K = 0; K < 3; ++K) Runs[(R + K) % 3] = Kinds[(R + K) % 3]();
    const TTrips& Task = Runs[0];
    const TTrips& Hand = Runs[1];
    const TTrips& Qt = Runs[2];
    TaskP50.Values.push_back(Quantile(Task.LatencyUs, 0.5));
    HandP50.Values.push_back(Quantile(Hand.LatencyUs, 0.5));
    QtP50.Values.push_back(Quantile(Qt.LatencyUs, 0.5));
    TaskCpu.Values.push_back(Task.CpuUs);
    HandCpu.Values.push_back(Hand.CpuUs);
    QtCpu.Values.push_back(Qt.CpuUs);
    TaskSwitches.Values.push_back(Task.Switches);
    HandSwitches.Values.push_back(Hand.Switches);
    QtSwitches.Values.push_back(Qt.Switches);
    P50Ratio.Values.push_back(TaskP50.Values.back() / HandP50.Values.back());
    CpuRatio.Values.push_back(Task.CpuUs / Hand.CpuUs);
    QtCpuRatio.Values.push_back(Task.CpuUs / Qt.CpuUs);

    const TProgressRun Progress = RunProgress(*Worker, Owner);
    NsPerReportDouble.Values.push_back(RunProgress(*Worker, Owner, &HalfOf).NsPerReport);
    NsPerReportText.Values.push_back(RunProgress(*Worker, Owner, &TextOf).NsPerReport);
    Deliveries.Values.push_back(Progress.Deliveries);
    NsPerReport.Values.push_back(Progress.NsPerReport);
    TimerP99.Values.push_back(Progress.TimerP99Ms);
    TaskBytes.Values.push_back(BytesPerQueuedTask(*Worker, Owner));
    CoBytes.Values.push_back(BytesPerSuspendedCoroutine(*Worker, Owner));
  }

  std::printf("%d repetitions, interleaved; median (min..max)\n", Repetitions);
  std::printf("%-52s %s\n", "round trip p50 us, task", TaskP50.Text().c_str());
  std::printf("%-52s %s\n", "round trip p50 us, PostJob + Post by hand", HandP50.Text().c_str());
  std::printf("%-52s %s\n", "round trip p50 us, QtConcurrent::run(...).then", QtP50.Text().c_str());
  std::printf("%-52s %s\n", "task / by hand, p50 (goal <= 1.1)", P50Ratio.Text("%.3f").c_str());
  std::printf("%-52s %s\n", "CPU us per trip, task", TaskCpu.Text().c_str());
  std::printf("%-52s %s\n", "CPU us per trip, by hand", HandCpu.Text().c_str());
  std::printf("%-52s %s\n", "CPU us per trip, QtConcurrent", QtCpu.Text().c_str());
  std::printf("%-52s %s\n", "context switches per trip, task", TaskSwitches.Text().c_str());
  std::printf("%-52s %s\n", "context switches per trip, by hand", HandSwitches.Text().c_str());
  std::printf("%-52s %s\n", "context switches per trip, QtConcurrent", QtSwitches.Text().c_str());
  std::printf("%-52s %s\n", "task / by hand, CPU (goal <= 1.1)", CpuRatio.Text("%.3f").c_str());
  std::printf("%-52s %s\n", "task / QtConcurrent, CPU (goal <= 1.0)",
              QtCpuRatio.Text("%.3f").c_str());
  std::printf("%-52s %s\n", "progress deliveries for 10^6 reports",
              Deliveries.Text("%.0f").c_str());
  std::printf("%-52s %s\n", "ns per Report on the worker (goal < 50)", NsPerReport.Text().c_str());
  std::printf("%-52s %s\n", "ns per Report of a double", NsPerReportDouble.Text().c_str());
  std::printf("%-52s %s\n", "ns per Report of a 10-character std::string",
              NsPerReportText.Text().c_str());
  std::printf("%-52s %s\n", "1 ms timer p99 lateness ms meanwhile (goal < 2)",
              TimerP99.Text("%.3f").c_str());
  std::printf("%-52s %s\n", "heap bytes per queued task", TaskBytes.Text("%.0f").c_str());
  std::printf("%-52s %s\n", "heap bytes per suspended coroutine", CoBytes.Text("%.0f").c_str());
  return 0;
}
