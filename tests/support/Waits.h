// SPDX-License-Identifier: MIT
// Bounded waits for tests. A test that waits for something gives up after a
// few seconds and says what never happened, instead of hanging until the
// runner's timeout ends it without a word.
//
// Any thread may call these, except where a function says otherwise.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "simplethreads/platform/Event.h"
#include "simplethreads/platform/Thread.h"

namespace testsupport {

// How long a test waits for something that takes microseconds when all is
// well: ample for a loaded two-core machine under a sanitizer, and short next
// to the runner's timeout.
inline constexpr std::chrono::milliseconds WaitBound{5000};
// How long a test runs the main thread's calls for deliveries that a loaded
// machine under a sanitizer makes in well under a second.
inline constexpr std::chrono::milliseconds PumpBound{30000};

// Whether Event was signalled within Bound (without resetting it).
bool Signalled(simplethreads::platform::TEvent& Event, std::chrono::milliseconds Bound = WaitBound);

// Polls Condition, about every millisecond, until it holds or Bound passes;
// returns Condition(). For a condition that needs the main thread to pump,
// use a test loop's RunUntil (simplethreads/testing/uTestLoop.h), or, in the
// platform's own tests, PumpUntilTrue.
bool Eventually(const std::function<bool()>& Condition,
                std::chrono::milliseconds Bound = WaitBound);

// Guards a wait that cannot give up by itself (a join, a destruction, a pump
// that releases blocked threads): if the guarded scope lasts longer than
// Bound, it writes the running test's name and What ("what never happened")
// to stderr and stdout and ends the process with a failure status. Construct and
// destroy it on one thread; it may not be copied.
class TWatchdog {
 public:
  explicit TWatchdog(std::string What,
                     std::chrono::milliseconds Bound = std::chrono::milliseconds(10000));
  ~TWatchdog();
  TWatchdog(const TWatchdog&) = delete;
  TWatchdog& operator=(const TWatchdog&) = delete;

 private:
  std::mutex FMutex;
  std::condition_variable FCond;
  bool FDone = false;   // guarded by FMutex
  std::thread FThread;  // the one that ends the process; joined by the destructor
};

// A thread handle (platform::MakeThread's) whose destruction is bounded by a
// TWatchdog: a stop that hangs ends the process with a message instead of
// waiting for the runner. Used like the handle, on one thread.
template <class T>
class TWatchedThread {
 public:
  explicit TWatchedThread(simplethreads::platform::TOwnedThread<T> Thread)
      : FThread(std::move(Thread)) {}
  TWatchedThread(TWatchedThread&&) noexcept = default;
  TWatchedThread& operator=(TWatchedThread&&) = delete;
  ~TWatchedThread() { reset(); }

  T* operator->() const noexcept { return FThread.get(); }
  T& operator*() const noexcept { return *FThread; }
  T* get() const noexcept { return FThread.get(); }
  explicit operator bool() const noexcept { return static_cast<bool>(FThread); }
  // Destroys the thread object (stop and join), or gives up after 10 s.
  void reset() {
    if (!FThread) return;
    TWatchdog Guard("destroying a thread object never returned: its stop or join hung");
    FThread.reset();
  }

 private:
  simplethreads::platform::TOwnedThread<T> FThread;
};

template <class T, class... A>
TWatchedThread<T> MakeWatchedThread(A&&... Args) {
  return TWatchedThread<T>(simplethreads::platform::MakeThread<T>(std::forward<A>(Args)...));
}

// The calling thread as the operating system names it (Linux: the kernel's
// thread id), so that WaitUntilAsleep can look at it from another thread.
std::int64_t ThisSystemThread();

// Waits until Thread (a ThisSystemThread() result from a thread of this
// process) is blocked in a timed sleep of the kernel, and returns whether it
// was within Bound. On Linux it reads the system call the thread is blocked
// in (/proc/self/task/<id>/syscall): a thread whose code calls no other timed
// sleep on the way is then known to be inside its pause. The calls' numbers
// are learnt once per process, from a probe thread blocked in each call,
// since the kernel shows its own numbering (under an emulator, the host's
// rather than the target's). Other systems do not
// show another thread's state: there it only gives the thread 200 ms to enter
// the sleep it was about to begin, and returns true.
bool WaitUntilAsleep(std::int64_t Thread, std::chrono::milliseconds Bound = WaitBound);
// As WaitUntilAsleep, for a thread blocked waiting on descriptors (poll or
// ppoll, which event loops wait in): a loop whose code makes no other such
// call on the way is then known to be inside its wait.
bool WaitUntilPolling(std::int64_t Thread, std::chrono::milliseconds Bound = WaitBound);

}  // namespace testsupport
