// SPDX-License-Identifier: MIT
// The quit signals: a signal reaches the callback from the event loop, never
// from inside the handler, once per object; ignored signals stay ignored; a
// signal after the object is gone does what it did before the object.
#include <QtCore/QCoreApplication>
#include <chrono>
#include <csignal>
#include <memory>
#include <stdexcept>
#include <thread>

#include "QtTestSupport.h"
#include "uApplication.h"
#include "uQuitSignals.h"

using namespace std::chrono_literals;

namespace {

const auto* const QtEnvironment = qttest::AddAppEnvironment<TApplication>();

struct TCalls {
  int Count = 0;
  int Signal = 0;
  std::thread::id Thread;
};

std::unique_ptr<TQuitSignals> Watch(TCalls& Calls) {
  return std::make_unique<TQuitSignals>([&Calls](int Signal) {
    ++Calls.Count;
    Calls.Signal = Signal;
    Calls.Thread = std::this_thread::get_id();
  });
}

// Lets the event loop run for a while: for checks that something does not
// happen (a callback that did happen would come within milliseconds).
void RunLoopFor(std::chrono::milliseconds Time) {
  qttest::RunLoopUntil([] { return false; }, Time);
}

TEST(TQuitSignals, EachSignalReachesTheCallbackOnTheLoopsThread) {
  for (const int Signal : TQuitSignals::Signals()) {
    SCOPED_TRACE(Signal);
    TCalls Calls;
    auto Quit = Watch(Calls);
    ASSERT_EQ(std::raise(Signal), 0);
    EXPECT_EQ(Calls.Count, 0) << "the callback ran inside the handler";
    ASSERT_TRUE(qttest::RunLoopUntil([&] { return Calls.Count > 0; }, 10s))
        << "the callback never ran";
    EXPECT_EQ(Calls.Signal, Signal);
    EXPECT_EQ(Calls.Thread, std::this_thread::get_id());
  }
}

TEST(TQuitSignals, ASignalFromAnotherThreadReachesTheLoop) {
  TCalls Calls;
  auto Quit = Watch(Calls);
  std::thread([] { ::kill(::getpid(), SIGTERM); }).join();
  ASSERT_TRUE(qttest::RunLoopUntil([&] { return Calls.Count > 0; }, 10s))
      << "the callback never ran";
  EXPECT_EQ(Calls.Signal, SIGTERM);
  EXPECT_EQ(Calls.Thread, std::this_thread::get_id());
}

TEST(TQuitSignals, LaterSignalsAreDropped) {
  TCalls Calls;
  auto Quit = Watch(Calls);
  // Two at once: one callback, for the first.
  ASSERT_EQ(std::raise(SIGINT), 0);
  ASSERT_EQ(std::raise(SIGTERM), 0);
  ASSERT_TRUE(qttest::RunLoopUntil([&] { return Calls.Count > 0; }, 10s));
  EXPECT_EQ(Calls.Signal, SIGINT);
  // One more while the first is being handled (the program is closing).
  ASSERT_EQ(std::raise(SIGHUP), 0);
  RunLoopFor(200ms);
  EXPECT_EQ(Calls.Count, 1);
  EXPECT_EQ(Calls.Signal, SIGINT);
}

volatile std::sig_atomic_t GOwnHandlerCalls = 0;
extern "C" void CountOwnHandlerCall(int) { GOwnHandlerCalls = GOwnHandlerCalls + 1; }

// After the object is gone a signal does what it did before the object: here
// a handler of the test's own; in the program, the default action.
TEST(TQuitSignals, TheDestructionPutsBackWhatItFound) {
  struct sigaction Own {
  }, Saved{};
  Own.sa_handler = CountOwnHandlerCall;
  sigemptyset(&Own.sa_mask);
  ASSERT_EQ(::sigaction(SIGTERM, &Own, &Saved), 0);
  GOwnHandlerCalls = 0;
  TCalls First;
  Watch(First).reset();
  ASSERT_EQ(std::raise(SIGTERM), 0);
  EXPECT_EQ(GOwnHandlerCalls, 1) << "the handler found before the object was not put back";
  TCalls Second;
  auto Quit = Watch(Second);
  RunLoopFor(200ms);
  EXPECT_EQ(First.Count, 0);
  EXPECT_EQ(Second.Count, 0) << "a signal from before the object reached it";
  Quit.reset();
  ASSERT_EQ(::sigaction(SIGTERM, &Saved, nullptr), 0);
}

TEST(TQuitSignals, AnIgnoredSignalStaysIgnored) {
  struct sigaction Ignore {
  }, Saved{};
  Ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGHUP, &Ignore, &Saved), 0);
  {
    TCalls Calls;
    auto Quit = Watch(Calls);
    struct sigaction Now {};
    ASSERT_EQ(::sigaction(SIGHUP, nullptr, &Now), 0);
    EXPECT_EQ(Now.sa_handler, SIG_IGN);
    ASSERT_EQ(std::raise(SIGHUP), 0);
    RunLoopFor(200ms);
    EXPECT_EQ(Calls.Count, 0);
  }
  ASSERT_EQ(::sigaction(SIGHUP, &Saved, nullptr), 0);
}

TEST(TQuitSignals, OnlyOneObjectAtATime) {
  TCalls Calls;
  auto Quit = Watch(Calls);
  EXPECT_THROW(Watch(Calls), std::logic_error);
}

}  // namespace
