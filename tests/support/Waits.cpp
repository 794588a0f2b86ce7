// SPDX-License-Identifier: MIT
#include "Waits.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <utility>

#if defined(__linux__)
#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#endif

using namespace simplethreads;

namespace testsupport {

// Bounded waits for tests: on an event, on a polled condition, or on another thread falling
// asleep, plus a watchdog that ends the process when its scope is not left in time. On Linux the
// sleep waits take an id from ThisSystemThread and poll that thread's syscall file. Elsewhere the
// id is 0 and a fixed pause stands in for the look.
bool Signalled(platform::TEvent& Event, std::chrono::milliseconds Bound) {
  return Event.WaitFor(static_cast<std::uint32_t>(Bound.count())) ==
         platform::TWaitResult::wrSignaled;
}

bool Eventually(const std::function<bool()>& Condition, std::chrono::milliseconds Bound) {
  const auto Deadline = std::chrono::steady_clock::now() + Bound;
  while (!Condition()) {
    // One last look, since the condition may have come true after the loop tested it.
    if (std::chrono::steady_clock::now() >= Deadline) return Condition();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

TWatchdog::TWatchdog(std::string What, std::chrono::milliseconds Bound) {
  // Null outside a running test, in which case the report names it "?".
  const testing::TestInfo* Test = testing::UnitTest::GetInstance()->current_test_info();
  std::string Name = Test ? std::string(Test->test_suite_name()) + "." + Test->name() : "?";
  FThread = std::thread([this, What = std::move(What), Name = std::move(Name), Bound] {
    std::unique_lock<std::mutex> Guard(FMutex);
    // The predicate is tested before the first wait and after each wake, so a flag set early is
    // not missed and a spurious wake does not end the wait.
    if (FCond.wait_for(Guard, Bound, [this] { return FDone; })) return;
    std::fprintf(stderr, "\n%s FAILED: %s (gave up after %lld ms)\n", Name.c_str(), What.c_str(),
                 static_cast<long long>(Bound.count()));
    std::fflush(stderr);
    // Runs no destructors or exit handlers, so a stuck thread cannot hold up the end of the
    // process. The exit need not flush stdio either, hence the explicit flush before it.
    std::_Exit(EXIT_FAILURE);
  });
}

TWatchdog::~TWatchdog() {
  {
    // Without the lock the flag could change between the thread's test and its wait. The
    // notification would then be lost, and the join would last until the bound ran out and the
    // process was ended.
    std::lock_guard<std::mutex> Guard(FMutex);
    FDone = true;
  }
  FCond.notify_one();
  FThread.join();
}

namespace {

// Where another thread's state cannot be seen: time for a thread that is
// about to begin its sleep to enter it.
bool GiveTimeToFallAsleep() {
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  return true;
}

}  // namespace

#if defined(__linux__)

std::int64_t ThisSystemThread() { return static_cast<std::int64_t>(::syscall(SYS_gettid)); }

namespace {

// The system call the thread is blocked in: the first field of its syscall
// file, a number ("running" while it runs). Nothing if the file cannot be
// read (a kernel without it, or one that hides it).
std::optional<std::string> BlockedIn(std::int64_t Thread) {
  std::ifstream File("/proc/self/task/" + std::to_string(Thread) + "/syscall");
  std::string First;
  if (!(File >> First)) return std::nullopt;
  return First;
}

// The system call's number, or -1 while the thread runs.
long CallNumber(const std::string& Call) {
  // Digits only, so "230" gives 230 while "running" or a negative field gives -1, which matches no
  // call.
  if (Call.empty() || Call.find_first_not_of("0123456789") != std::string::npos) return -1;
  return std::stol(Call);
}

// Which call a sleep ends up in depends on the architecture and the C library, so each number the
// headers define is compared.
bool IsTimedSleep(const std::string& Call) {
  const long Number = CallNumber(Call);
#if defined(SYS_clock_nanosleep)
  if (Number == SYS_clock_nanosleep) return true;
#endif
#if defined(SYS_clock_nanosleep_time64)
  if (Number == SYS_clock_nanosleep_time64) return true;
#endif
#if defined(SYS_nanosleep)
  if (Number == SYS_nanosleep) return true;
#endif
  return false;
}

bool IsPoll(const std::string& Call) {
  const long Number = CallNumber(Call);
#if defined(SYS_poll)
  if (Number == SYS_poll) return true;
#endif
#if defined(SYS_ppoll)
  if (Number == SYS_ppoll) return true;
#endif
#if defined(SYS_ppoll_time64)
  if (Number == SYS_ppoll_time64) return true;
#endif
  return false;
}

bool WaitUntilBlockedIn(std::int64_t Thread, bool (*Matches)(const std::string&),
                        std::chrono::milliseconds Bound) {
  // An unreadable file at this first look selects the fixed pause, and true then proves nothing
  // about the thread. If the file becomes unreadable later, that counts as no match, and the
  // polling goes on until the bound.
  if (!BlockedIn(Thread)) return GiveTimeToFallAsleep();
  return Eventually(
      [Thread, Matches] {
        const std::optional<std::string> Call = BlockedIn(Thread);
        return Call && Matches(*Call);
      },
      Bound);
}

}  // namespace

bool WaitUntilAsleep(std::int64_t Thread, std::chrono::milliseconds Bound) {
  return WaitUntilBlockedIn(Thread, IsTimedSleep, Bound);
}

bool WaitUntilPolling(std::int64_t Thread, std::chrono::milliseconds Bound) {
  return WaitUntilBlockedIn(Thread, IsPoll, Bound);
}

#else

std::int64_t ThisSystemThread() { return 0; }

bool WaitUntilAsleep(std::int64_t Thread, std::chrono::milliseconds Bound) {
  (void)Thread;
  (void)Bound;
  // The bound plays no part here: the result is true once the pause is over.
  return GiveTimeToFallAsleep();
}

bool WaitUntilPolling(std::int64_t Thread, std::chrono::milliseconds Bound) {
  return WaitUntilAsleep(Thread, Bound);
}

#endif

}  // namespace testsupport
