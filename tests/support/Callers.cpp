// SPDX-License-Identifier: MIT
#include "Callers.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "Waits.h"
#include "simplethreads/platform/MainThread.h"

using namespace simplethreads;

namespace testsupport {

// Has threads issue numbered main-thread calls and checks how they arrived. Each call appends its
// number to its own thread's record while running on the main thread, where the queries read the
// records without a lock. The destructor pumps until every thread has counted itself finished,
// then joins them.
TCallers::TCallers(int Threads, int CallsEach, platform::TEvent* Start)
    : FCallsEach(CallsEach), FRecords(static_cast<std::size_t>(Threads)) {
  for (int T = 0; T < Threads; ++T) {
    FThreads.emplace_back([this, T, Start] {
      TRecord& Record = FRecords[static_cast<std::size_t>(T)];
      if (Start && !Signalled(*Start)) ADD_FAILURE() << "a caller was never let go";
      for (int I = 0; I < FCallsEach; ++I) {
        platform::Synchronize([&Record, I] {
          Record.Seen.push_back(I);
          if (!platform::IsMainThread()) Record.OffMain = true;
        });
      }
      // Counted only once the last call has returned, so a full count means no thread still needs
      // the pump. The notification comes after the increment, so a main thread it wakes finds the
      // new count.
      ++FFinished;
      platform::NotifyMainThread();
    });
  }
}

TCallers::~TCallers() {
  TWatchdog Guard("the callers' threads never finished, even with their calls pumped");
  const int Threads = static_cast<int>(FThreads.size());
  platform::PumpUntil([this, Threads] { return FFinished.load() == Threads; });
  // Joining before the pump had finished could deadlock: a caller blocked in Synchronize waits for
  // this very thread.
  for (std::thread& Thread : FThreads) Thread.join();
}

bool TCallers::AllRan() const {
  return Ran() == FRecords.size() * static_cast<std::size_t>(FCallsEach);
}

std::size_t TCallers::Ran() const {
  std::size_t Total = 0;
  for (const TRecord& Record : FRecords) Total += Record.Seen.size();
  return Total;
}

std::string TCallers::Fault() const {
  for (std::size_t T = 0; T < FRecords.size(); ++T) {
    const TRecord& Record = FRecords[T];
    const std::string Who = "thread " + std::to_string(T) + ": ";
    if (Record.OffMain) return Who + "a call ran off the main thread";
    if (Record.Seen.size() != static_cast<std::size_t>(FCallsEach)) {
      return Who + std::to_string(Record.Seen.size()) + " of " + std::to_string(FCallsEach) +
             " calls ran";
    }
    // The size check above keeps the index in range. With three calls, Seen {0, 2, 1} gives "call
    // 2 ran in place 1".
    for (int I = 0; I < FCallsEach; ++I) {
      if (Record.Seen[static_cast<std::size_t>(I)] != I) {
        return Who + "call " + std::to_string(Record.Seen[static_cast<std::size_t>(I)]) +
               " ran in place " + std::to_string(I);
      }
    }
  }
  return {};
}

bool ThrowsLogicErrorOffTheMainThread(const std::function<void()>& Make) {
  bool Threw = false;
  std::thread([&] {
    try {
      Make();
    } catch (const std::logic_error&) {
      Threw = true;
    }
  }).join();
  return Threw;
}

}  // namespace testsupport
