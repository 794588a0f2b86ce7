// SPDX-License-Identifier: MIT
#include "Waits.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <utility>

#if defined(__linux__)
#include <poll.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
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
  const testing::TestInfo* Test = testing::UnitTest::GetInstance()->current_test_info();
  std::string Name = Test ? std::string(Test->test_suite_name()) + "." + Test->name() : "?";
  FThread = std::thread([this, What = std::move(What), Name = std::move(Name), Bound] {
    std::unique_lock<std::mutex> Guard(FMutex);
    if (FCond.wait_for(Guard, Bound, [this] { return FDone; })) return;
    // On both streams: while a death test runs, its parent's standard error
    // goes to a file that the parent reads only once the child has ended.
    for (std::FILE* Stream : {stderr, stdout}) {
      std::fprintf(Stream, "\n%s FAILED: %s (gave up after %lld ms)\n", Name.c_str(), What.c_str(),
                   static_cast<long long>(Bound.count()));
      std::fflush(Stream);
    }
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

// The number the kernel shows for a thread blocked in Block, a library call
// that blocks for a few milliseconds; -1 if it was never seen.
//
// The numbers are learnt rather than compiled in because the kernel shows
// its own: a program run by an emulator for another processor is blocked in
// the host's system call, whose number differs from the target's. A probe
// thread makes the call over and over and does nothing else in between, so
// that a number seen twice in a row is the call's (a call made on the way in,
// such as the emulator's own signal masking, is not blocked long enough).
long LearnCallNumber(void (*Block)(), const char* Name) {
  std::atomic<bool> Stop{false};
  std::atomic<std::int64_t> Probe{0};
  std::thread Prober([&] {
    Probe.store(ThisSystemThread());
    while (!Stop.load()) Block();
  });
  long Learnt = -1;
  long Last = -1;
  Eventually([&] {
    const std::int64_t Id = Probe.load();
    if (Id == 0) return false;
    const std::optional<std::string> Call = BlockedIn(Id);
    const long Number = Call ? CallNumber(*Call) : -1;
    if (Number >= 0 && Number == Last) Learnt = Number;
    Last = Number;
    return Learnt >= 0;
  });
  Stop.store(true);
  Prober.join();
  if (Learnt < 0) ADD_FAILURE() << "a probe thread was never seen blocked in " << Name;
  return Learnt;
}

constexpr long ProbeNanoseconds = 2'000'000;

void BlockInNanosleep() {
  const timespec For{0, ProbeNanoseconds};
  ::nanosleep(&For, nullptr);
}

void BlockInClockNanosleep() {
  timespec Until{};
  ::clock_gettime(CLOCK_MONOTONIC, &Until);
  Until.tv_nsec += ProbeNanoseconds;
  if (Until.tv_nsec >= 1'000'000'000) {
    Until.tv_nsec -= 1'000'000'000;
    ++Until.tv_sec;
  }
  ::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &Until, nullptr);
}

void BlockInPoll() { ::poll(nullptr, 0, static_cast<int>(ProbeNanoseconds / 1'000'000)); }

void BlockInPpoll() {
  const timespec For{0, ProbeNanoseconds};
  ::ppoll(nullptr, 0, &For, nullptr);
}

// The numbers of the calls that a family of library calls blocks in (on some
// targets two library calls share one system call), learnt once per process.
struct TCallNumbers {
  long First;
  long Second;
  bool Has(long Number) const { return Number >= 0 && (Number == First || Number == Second); }
};

bool IsTimedSleep(const std::string& Call) {
  static const TCallNumbers Sleeps{LearnCallNumber(BlockInNanosleep, "nanosleep"),
                                   LearnCallNumber(BlockInClockNanosleep, "clock_nanosleep")};
  return Sleeps.Has(CallNumber(Call));
}

bool IsPoll(const std::string& Call) {
  static const TCallNumbers Polls{LearnCallNumber(BlockInPoll, "poll"),
                                  LearnCallNumber(BlockInPpoll, "ppoll")};
  return Polls.Has(CallNumber(Call));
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
