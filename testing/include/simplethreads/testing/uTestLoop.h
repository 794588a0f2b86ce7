// SPDX-License-Identifier: MIT
/// \class simplethreads::TTestLoop
/// The main thread's event loop inside a test.
///
/// A test of code that posts to the main thread (TSimpleUI::Post, a manager's
/// PostMsg, platform::Synchronize) needs someone to run those calls. A test
/// loop is that someone: the test makes one, starts the code under test and
/// runs the loop until what it waits for has happened, or a bound has passed:
/// \snippet TestLoop.cpp test
/// It needs no test framework; the bound turns a hang into a false result that
/// the test reports.
///
/// While it exists, the loop:
///   - makes its thread the main thread, if no thread is (and gives the role
///     back at destruction);
///   - is the main thread's wake hook: a call queued for the main thread sets
///     the loop's wake-up event, and the loop, sleeping between wake-ups, runs
///     it (installed with platform::InstallMainThreadWakeHook: the hook it
///     displaced is current again at its destruction, and a bridge made and
///     destroyed while the loop lives leaves the loop's hook current);
///   - owns the dispatcher (a TSimpleUIScope), unless one exists already, in
///     which case it runs the deliveries of that one.
///
/// Its destruction first runs everything queued until idle (bounded; what is
/// left then is released undelivered by the dispatcher's destruction, if the
/// dispatcher is the loop's), then undoes the above in reverse, so that each
/// test starts clean.
///
/// \par Threads
/// Construct, use and destroy a loop on one thread, the one that runs
/// the test; it must be the main thread or there must be none (else the
/// constructor throws std::logic_error). The wake hook runs on the threads
/// that queue calls and only sets an event. Done conditions run on the loop's
/// thread.
///
/// \par Lifetime
/// Loops nest (an inner one uses the outer one's dispatcher and
/// restores its hook) but must be destroyed in reverse order of construction.
/// A wake-up that is pending when the loop is destroyed is harmless: once the
/// hook is replaced, the loop's event is never set again, and calls still
/// queued wait for the next pump (the restored hook's loop, or a join).
/// Workers that post must be stopped before the loop goes if their data lives
/// in the test.
#pragma once

#include "simplethreads/platform/Cxx20.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>

#include "simplethreads/framework/uSimpleUI.h"
#include "simplethreads/testing/Export.h"

namespace simplethreads {

class SIMPLETHREADS_TESTING_API TTestLoop {
 public:
  TTestLoop();
  ~TTestLoop();
  TTestLoop(const TTestLoop&) = delete;
  TTestLoop& operator=(const TTestLoop&) = delete;

  /// Runs the main-thread calls queued now, and the deliveries that follow
  /// them from the dispatcher's queue as it hands each over, but never more
  /// than were queued when it began (calls and items); returns how many calls
  /// ran. Never waits: a delivery the dispatcher has not handed over yet is
  /// left for the next call.
  std::size_t RunPending();

  /// Runs calls as they arrive until Done() returns true (then true) or Timeout
  /// has passed (then false). Between wake-ups it sleeps; it looks at Done()
  /// after each run of calls and at least every few milliseconds, so a
  /// condition that another thread makes true is seen too. A Timeout of
  /// milliseconds::max() is no bound.
  bool RunUntil(const std::function<bool()>& Done, std::chrono::milliseconds Timeout);

  /// Runs calls until nothing is queued for the main thread, the dispatcher's
  /// queue is empty and no delivery is under way (then true), or Timeout has
  /// passed (then false; at once if the dispatcher's thread has ended, since
  /// nothing it holds is delivered any more). Idle is a snapshot: a thread that
  /// posts meanwhile may have made it untrue by the time this returns.
  bool RunUntilIdle(std::chrono::milliseconds Timeout);

  /// The dispatcher the loop runs (its own or the one that existed).
  TSimpleUI& Dispatcher() const;

 private:
  // Shared with the hook and with the barrier items of RunUntilIdle, which
  // may outlive the loop (a dispatcher that ends releases them later).
  struct TWake;

  // Sleeps until the hook fires, or Ms have passed.
  void Sleep(std::chrono::milliseconds Ms);

  // The fields below are the loop's thread's only (the hook and the barrier
  // items hold their own references to FWake, which guards itself).
  std::shared_ptr<TWake> FWake;
  bool FOwnsMainThread = false;  // the loop made its thread the main thread
  // Unused (the hook is installed on the loop's behalf, and the platform
  // keeps what it displaced); kept so that the type's layout stays the same.
  std::function<void()> FPreviousHook;
  std::optional<TSimpleUIScope> FScope;  // set when the loop made the dispatcher
};

}  // namespace simplethreads
