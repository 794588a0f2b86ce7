// SPDX-License-Identifier: MIT
// A task's round trip on Windows (the work returns, its ending runs on the
// main thread) against the same thing posted by hand (PostJob, then
// TSimpleUI::Post), side by side in one run, from a message loop (GetMessage,
// DispatchMessage) on the main thread with TWinBridge, as in a program. Each
// measure runs Repetitions times, the two kinds in turn and each first in
// every other repetition; the table gives the median and the spread
// (min..max), and each ratio is paired within its repetition. The first line
// says whether Wine ran it.
//
//   taskbench.exe [repetitions]        (default 5)
//
// Main thread only, but for the worker and the dispatcher.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "../TaskTrips.h"
#include "WineVersion.h"
#include "simplethreads/framework/uSimpleThread.h"
#include "simplethreads/framework/uSimpleUI.h"
#include "simplethreads/platform/MainThread.h"
#include "simplethreads/tasks/uTask.h"
#include "simplethreads/winbridge/uWinBridge.h"

using namespace simplethreads;
using Clock = std::chrono::steady_clock;

namespace {

class TWorker final : public TSimpleThread {
 public:
  TWorker() : TSimpleThread(false) {}
};

// Processor time of the whole process (every thread), in microseconds.
double ProcessCpuUs() {
  FILETIME Created, Exited, Kernel, User;
  if (!::GetProcessTimes(::GetCurrentProcess(), &Created, &Exited, &Kernel, &User)) return 0;
  const auto Ticks = [](const FILETIME& T) {
    return (static_cast<unsigned long long>(T.dwHighDateTime) << 32) | T.dwLowDateTime;
  };
  return static_cast<double>(Ticks(Kernel) + Ticks(User)) / 10.0;  // 100 ns ticks
}

double Median(std::vector<double> V) {
  std::sort(V.begin(), V.end());
  return V.empty() ? 0 : V[(V.size() - 1) / 2];
}

std::string Figure(const std::vector<double>& V, const char* Format) {
  char Buf[128];
  const std::string F = std::string(Format) + " (" + Format + ".." + Format + ")";
  std::snprintf(Buf, sizeof Buf, F.c_str(), Median(V), *std::min_element(V.begin(), V.end()),
                *std::max_element(V.begin(), V.end()));
  return Buf;
}

constexpr int Trips = 2000;

struct TTrips {
  double P50Us = 0;
  double CpuUs = 0;  // per trip
};

// Runs Start(Done) once per trip, one trip at a time, the next started from
// the previous one's Done on the main thread, while the message loop runs.
TTrips RunTrips(const std::function<void(std::function<void()>)>& Start) {
  std::vector<double> Latency;
  Latency.reserve(Trips);
  bool Finished = false;
  Clock::time_point Began;
  std::function<void()> Next;
  std::function<void()> Done = [&] {
    Latency.push_back(std::chrono::duration<double, std::micro>(Clock::now() - Began).count());
    if (Latency.size() == static_cast<std::size_t>(Trips))
      Finished = true;
    else
      Next();
  };
  Next = [&] {
    Began = Clock::now();
    Start(Done);
  };
  const double Cpu0 = ProcessCpuUs();
  Next();
  MSG Message;
  while (!Finished && ::GetMessageW(&Message, nullptr, 0, 0) > 0) {
    ::TranslateMessage(&Message);
    ::DispatchMessageW(&Message);
  }
  return {Median(Latency), (ProcessCpuUs() - Cpu0) / Trips};
}

// "under Wine <version>", or "" on Windows itself.
std::string UnderWine() {
  const std::string Wine = WineVersion();
  return Wine.empty() ? Wine : "under Wine " + Wine;
}

}  // namespace

int main(int argc, char** argv) {
  const int Repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  platform::SetMainThread();
  TWinBridge Bridge;
  TSimpleUIScope Dispatcher;
  auto Worker = platform::MakeNamedThread<TWorker>("TaskBench");
  TTaskOwner Owner;

  const std::function<TTrips()> Kinds[2] = {
      [&] {
        return RunTrips([&](std::function<void()> Done) {
          bench::StartTaskTrip(*Worker, Owner, std::move(Done));
        });
      },
      [&] {
        return RunTrips(
            [&](std::function<void()> Done) { bench::StartHandTrip(*Worker, std::move(Done)); });
      }};
  std::vector<double> TaskP50, HandP50, TaskCpu, HandCpu, P50Ratio, CpuRatio;
  for (int R = 0; R < Repetitions; ++R) {
    TTrips Runs[2];
    for (int K = 0; K < 2; ++K) Runs[(R + K) % 2] = Kinds[(R + K) % 2]();
    TaskP50.push_back(Runs[0].P50Us);
    HandP50.push_back(Runs[1].P50Us);
    TaskCpu.push_back(Runs[0].CpuUs);
    HandCpu.push_back(Runs[1].CpuUs);
    P50Ratio.push_back(Runs[0].P50Us / Runs[1].P50Us);
    CpuRatio.push_back(Runs[0].CpuUs / Runs[1].CpuUs);
  }
  const std::string Wine = UnderWine();
  std::printf("Win32 message loop %s; %d repetitions, interleaved; median (min..max)\n",
              Wine.c_str(), Repetitions);
  std::printf("%-48s %s\n", "round trip p50 us, task", Figure(TaskP50, "%.1f").c_str());
  std::printf("%-48s %s\n", "round trip p50 us, PostJob + Post by hand",
              Figure(HandP50, "%.1f").c_str());
  std::printf("%-48s %s\n", "task / by hand, p50 (goal <= 1.1)", Figure(P50Ratio, "%.3f").c_str());
  std::printf("%-48s %s\n", "CPU us per trip, task", Figure(TaskCpu, "%.1f").c_str());
  std::printf("%-48s %s\n", "CPU us per trip, by hand", Figure(HandCpu, "%.1f").c_str());
  std::printf("%-48s %s\n", "task / by hand, CPU (goal <= 1.1)", Figure(CpuRatio, "%.3f").c_str());
  return 0;
}
