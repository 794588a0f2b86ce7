// SPDX-License-Identifier: MIT
// The thread object: start after construction, skipped body, join, kept
// exceptions, destruction order.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <vector>

#include "simplethreads/platform/Event.h"
#include "simplethreads/platform/MainThread.h"
#include "simplethreads/platform/Thread.h"

using namespace simplethreads;
using namespace simplethreads::platform;

namespace {

// Records what happened, in order, from every thread involved.
struct TLog {
  std::mutex Mutex;
  std::vector<std::string> Lines;
  void Add(std::string Line) {
    std::lock_guard<std::mutex> Guard(Mutex);
    Lines.push_back(std::move(Line));
  }
};

class TBaseProbe : public TThread {
 protected:
  explicit TBaseProbe(TLog& Log) : FLog(Log) {}
  TLog& FLog;
};

// Sets its field in the last constructor of the chain; the body must see it.
class TChainProbe final : public TBaseProbe {
 public:
  TChainProbe(TLog& Log, std::string Text) : TBaseProbe(Log), FText(std::move(Text)) {}

 private:
  void Execute() override { FLog.Add("body sees " + FText); }
  void BeforeDestruction() override { FLog.Add("before destruction"); }
  ~TChainProbe() override {
    FLog.Add(Finished() ? "destroyed after the end" : "destroyed while running");
  }
  std::string FText;
};

TEST(TThread, BodyRunsAfterTheWholeConstructionChainAndEndsBeforeDestruction) {
  TLog Log;
  {
    auto Thread = MakeThread<TChainProbe>(Log, "derived field");
    Thread->WaitFor();
  }
  EXPECT_EQ(Log.Lines, (std::vector<std::string>{"body sees derived field", "before destruction",
                                                 "destroyed after the end"}));
}

// Requests termination from its own constructor: the request comes before the
// new thread begins.
class TTerminatedEarly final : public TThread {
 public:
  explicit TTerminatedEarly(std::atomic<int>& Runs) : FRuns(Runs) { Terminate(); }

 private:
  void Execute() override { ++FRuns; }
  std::atomic<int>& FRuns;
};

TEST(TThread, TerminateBeforeTheBodyBeganSkipsTheBody) {
  std::atomic<int> Runs{0};
  auto Thread = MakeThread<TTerminatedEarly>(Runs);
  Thread->WaitFor();
  EXPECT_TRUE(Thread->Finished());
  EXPECT_EQ(Runs.load(), 0);
  EXPECT_EQ(Thread->FatalException(), nullptr);
}

// Throws Thrown from its body once Go is set.
template <class E>
class TThrower final : public TThread {
 public:
  TThrower(TEvent& Go, E Thrown) : FGo(Go), FThrown(std::move(Thrown)) {}

 private:
  void Execute() override {
    FGo.WaitFor(INFINITE_WAIT);
    throw FThrown;
  }
  TEvent& FGo;
  E FThrown;
};

TEST(TThread, AnEscapingExceptionIsKeptWithTheObject) {
  TEvent Go;
  auto Thread = MakeThread<TThrower<std::runtime_error>>(Go, std::runtime_error("lost body"));
  EXPECT_EQ(Thread->FatalException(), nullptr);  // not yet ended
  Go.SetEvent();
  Thread->WaitFor();
  ASSERT_NE(Thread->FatalException(), nullptr);
  try {
    std::rethrow_exception(Thread->FatalException());
  } catch (const std::runtime_error& E) {
    EXPECT_STREQ(E.what(), "lost body");
  }

  // Objects that are not std::exceptions are kept the same way.
  TEvent Go2;
  Go2.SetEvent();
  auto Other = MakeThread<TThrower<int>>(Go2, 42);
  Other->WaitFor();
  ASSERT_NE(Other->FatalException(), nullptr);
  EXPECT_THROW(std::rethrow_exception(Other->FatalException()), int);
}

// Synchronises a job onto the main thread from its body.
class TSyncer final : public TThread {
 public:
  TSyncer(TEvent& Queued, std::atomic<bool>& RanOnMain) : FQueued(Queued), FRanOnMain(RanOnMain) {}

 private:
  void Execute() override {
    FQueued.SetEvent();
    Synchronize([this] { FRanOnMain = IsMainThread(); });
  }
  TEvent& FQueued;
  std::atomic<bool>& FRanOnMain;
};

TEST(TThread, JoinOnTheMainThreadRunsTheCallsTheThreadWaitsFor) {
  TEvent Queued;
  std::atomic<bool> RanOnMain{false};
  auto Thread = MakeThread<TSyncer>(Queued, RanOnMain);
  Queued.WaitFor(INFINITE_WAIT);  // the body is about to block on the main thread
  Thread->WaitFor();              // would deadlock if the join did not pump
  EXPECT_TRUE(RanOnMain);
}

// Calls WaitFor on itself.
class TSelfJoiner final : public TThread {
 public:
  explicit TSelfJoiner(std::string& Error) : FError(Error) {}

 private:
  void Execute() override {
    try {
      WaitFor();
    } catch (const std::logic_error& E) {
      FError = E.what();
    }
  }
  std::string& FError;
};

TEST(TThread, AThreadCannotWaitForItself) {
  std::string Error;
  auto Thread = MakeThread<TSelfJoiner>(Error);
  Thread->WaitFor();
  EXPECT_NE(Error.find("own end"), std::string::npos) << Error;
}

TEST(TThread, CurrentNamesTheThreadObjectOfTheCallingThread) {
  struct TCurrentProbe final : TThread {
    std::atomic<TThread*> Seen{nullptr};
    void Execute() override { Seen = Current(); }
  };
  auto Thread = MakeThread<TCurrentProbe>();
  Thread->WaitFor();
  EXPECT_EQ(Thread->Seen.load(), Thread.get());
  EXPECT_EQ(TThread::Current(), nullptr);
}

}  // namespace
