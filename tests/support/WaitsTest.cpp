// SPDX-License-Identifier: MIT
// WaitUntilAsleep and WaitUntilPolling tell a thread blocked in a timed sleep
// from one blocked waiting on descriptors, and both from a thread blocked on
// anything else or running, on the kernel's own numbering of its calls (which
// under an emulator is the host's, not the target's).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>

#include "Waits.h"
#include "simplethreads/platform/Kernel.h"

#if defined(__linux__)
#include <poll.h>
#endif

namespace {

using testsupport::ThisSystemThread;

// How long a case looks at a thread that must not be seen in the state asked
// for: the helpers' answer is only "not within this bound", so the bound
// only needs to span many of their reads.
constexpr std::chrono::milliseconds NotSeenBound{200};

enum class TBlocker { PlatformSleep, Poll, ConditionWait, Running };

struct TCase {
  const char* Name;
  TBlocker Blocker;
  bool Asleep;   // what WaitUntilAsleep must answer
  bool Polling;  // what WaitUntilPolling must answer
};

// A thread that does nothing but Blocker's one kind of call until the
// destructor stops it, and whose system thread id is known once constructed.
class TBlockedThread {
 public:
  explicit TBlockedThread(TBlocker Blocker) : FBlocker(Blocker), FThread([this] { Run(); }) {}
  ~TBlockedThread() {
    {
      std::lock_guard<std::mutex> Guard(FMutex);
      FStop = true;
    }
    FCond.notify_all();
    testsupport::TWatchdog Guard("the blocked thread never stopped");
    FThread.join();
  }
  TBlockedThread(const TBlockedThread&) = delete;
  TBlockedThread& operator=(const TBlockedThread&) = delete;

  // The thread's system id once it has begun, 0 before.
  std::int64_t Id() const { return FId.load(); }

 private:
  bool Stopping() {
    std::lock_guard<std::mutex> Guard(FMutex);
    return FStop;
  }

  void Run() {
    FId.store(ThisSystemThread());
    switch (FBlocker) {
      case TBlocker::PlatformSleep:
        while (!Stopping()) simplethreads::platform::Sleep(5);
        break;
      case TBlocker::Poll:
#if defined(__linux__)
        while (!Stopping()) ::poll(nullptr, 0, 5);
#endif
        break;
      case TBlocker::ConditionWait: {
        std::unique_lock<std::mutex> Guard(FMutex);
        FCond.wait(Guard, [this] { return FStop; });
        break;
      }
      case TBlocker::Running:
        while (!Stopping()) {
        }
        break;
    }
  }

  const TBlocker FBlocker;
  std::atomic<std::int64_t> FId{0};
  std::mutex FMutex;
  std::condition_variable FCond;
  bool FStop = false;  // guarded by FMutex
  std::thread FThread;
};

void PrintTo(const TCase& Case, std::ostream* Out) { *Out << Case.Name; }

class WaitsTest : public testing::TestWithParam<TCase> {};

TEST_P(WaitsTest, TellsTheCallAThreadIsBlockedIn) {
#if defined(__linux__)
  if (!std::ifstream("/proc/self/task/" + std::to_string(ThisSystemThread()) + "/syscall")) {
    GTEST_SKIP() << "this kernel does not show a thread's system call";
  }
  const TCase& Case = GetParam();
  TBlockedThread Thread(Case.Blocker);
  ASSERT_TRUE(testsupport::Eventually([&] { return Thread.Id() != 0; }))
      << Case.Name << ": the thread never began";
  // A state the thread is in is awaited with the full bound; one it is not
  // in is looked for briefly.
  const auto BoundFor = [](bool Expected) {
    return Expected ? testsupport::WaitBound : NotSeenBound;
  };
  EXPECT_EQ(testsupport::WaitUntilAsleep(Thread.Id(), BoundFor(Case.Asleep)), Case.Asleep)
      << Case.Name
      << (Case.Asleep ? ": never seen in its timed sleep"
                      : ": seen in a timed sleep it never makes");
  EXPECT_EQ(testsupport::WaitUntilPolling(Thread.Id(), BoundFor(Case.Polling)), Case.Polling)
      << Case.Name
      << (Case.Polling ? ": never seen waiting on descriptors"
                       : ": seen waiting on descriptors it never waits on");
#else
  GTEST_SKIP() << "only Linux shows another thread's system call";
#endif
}

INSTANTIATE_TEST_SUITE_P(
    Blockers, WaitsTest,
    testing::Values(TCase{"the platform's pause", TBlocker::PlatformSleep, true, false},
                    TCase{"poll", TBlocker::Poll, false, true},
                    TCase{"a condition variable's wait", TBlocker::ConditionWait, false, false},
                    TCase{"a busy loop", TBlocker::Running, false, false}),
    [](const testing::TestParamInfo<TCase>& Info) {
      switch (Info.param.Blocker) {
        case TBlocker::PlatformSleep:
          return std::string("PlatformSleep");
        case TBlocker::Poll:
          return std::string("Poll");
        case TBlocker::ConditionWait:
          return std::string("ConditionWait");
        case TBlocker::Running:
          return std::string("Running");
      }
      return std::string("Unknown");
    });

}  // namespace
