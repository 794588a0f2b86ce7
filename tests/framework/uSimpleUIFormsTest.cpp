// SPDX-License-Identifier: MIT
// The dispatcher's three ways to post: untyped (data pointer, execute and
// release actions), a function, and an owned record with a typed execute
// action. The typed forms are built on the untyped one and must keep each of
// its guarantees: one table of cases runs over all three. Also the name of the
// dispatcher's thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ThreadName.h"
#include "Waits.h"
#include "simplethreads/framework/uSimpleUI.h"
#include "simplethreads/platform/MainThread.h"
#include "simplethreads/testing/uTestLoop.h"

using namespace simplethreads;
using testsupport::PumpBound;
using testsupport::TWatchdog;

using Lines = std::vector<std::string>;

namespace {

// What the items did, in order, and how many records are alive.
class TItemLog {
 public:
  void Add(std::string Line) {
    std::lock_guard<std::mutex> Guard(FMutex);
    FLines.push_back(std::move(Line));
  }
  Lines Get() {
    std::lock_guard<std::mutex> Guard(FMutex);
    return FLines;
  }
  std::size_t Count() { return Get().size(); }

  std::atomic<int> FLive{0};       // records not yet destroyed
  std::atomic<int> FExecuting{0};  // execute actions running now

 private:
  std::mutex FMutex;
  Lines FLines;  // guarded by FMutex
};

// An item's record. Its execute action logs "exec <name>" (and throws if asked
// to); its destruction is the release, logged "free <name>", or "main free
// <name>" on the main thread.
class TRec {
 public:
  TRec(TItemLog& Log, std::string Name, bool Throw = false)
      : FLog(Log), FName(std::move(Name)), FThrow(Throw) {
    ++FLog.FLive;
  }
  ~TRec() {
    FLog.Add((platform::IsMainThread() ? "main free " : "free ") + FName);
    --FLog.FLive;
  }
  TRec(const TRec&) = delete;
  TRec& operator=(const TRec&) = delete;

  void Execute() {
    // Two execute actions at once would show here.
    if (++FLog.FExecuting != 1) FLog.Add("overlap at " + FName);
    FLog.Add(std::string(platform::IsMainThread() ? "" : "off-main ") + "exec " + FName);
    --FLog.FExecuting;
    if (FThrow) throw std::runtime_error("exec " + FName + " failed");
  }

 private:
  TItemLog& FLog;
  const std::string FName;
  const bool FThrow;
};

// The three forms, each posting one record.
struct TUntypedForm {
  static void Post(std::unique_ptr<TRec> Rec) {
    TSimpleUI::Post(
        Rec.get(), [](void* Data) { static_cast<TRec*>(Data)->Execute(); },
        [](void* Data) { delete static_cast<TRec*>(Data); });
    Rec.release();
  }
};

struct TFunctionForm {
  // The function is the record's only owner: releasing the item destroys it.
  static void Post(std::unique_ptr<TRec> Rec) {
    TSimpleUI::Post([Shared = std::shared_ptr<TRec>(std::move(Rec))] { Shared->Execute(); });
  }
};

struct TTypedForm {
  static void Post(std::unique_ptr<TRec> Rec) {
    TSimpleUI::Post(std::move(Rec), [](TRec& R) { R.Execute(); });
  }
};

template <class Form>
class PostForm : public testing::Test {
 protected:
  void Post(const std::string& Name, bool Throw = false) {
    Form::Post(std::make_unique<TRec>(FLog, Name, Throw));
  }
  TItemLog FLog;
};

using Forms = testing::Types<TUntypedForm, TFunctionForm, TTypedForm>;
class FormNames {
 public:
  template <class T>
  static std::string GetName(int) {
    if (std::is_same_v<T, TUntypedForm>) return "Untyped";
    if (std::is_same_v<T, TFunctionForm>) return "Function";
    return "Typed";
  }
};
TYPED_TEST_SUITE(PostForm, Forms, FormNames);

TYPED_TEST(PostForm, ManyPostersItemsArriveOnTheMainThreadInOrderOneAtATimeEachReleasedAfter) {
  TSimpleUIScope Scope;
  TTestLoop Loop;
  constexpr int Posters = 4, Items = 200;
  std::vector<std::thread> Threads;
  for (int P = 0; P < Posters; ++P) {
    Threads.emplace_back([this, P] {
      for (int I = 0; I < Items; ++I) this->Post(std::to_string(P) + "." + std::to_string(I));
    });
  }
  for (auto& T : Threads) T.join();
  ASSERT_TRUE(Loop.RunUntil([&] { return this->FLog.FLive.load() == 0; }, PumpBound))
      << this->FLog.FLive.load() << " records never released";
  const Lines Got = this->FLog.Get();
  ASSERT_EQ(Got.size(), static_cast<std::size_t>(2 * Posters * Items));
  std::map<std::string, int> Next;  // poster -> next index expected
  for (std::size_t L = 0; L < Got.size(); L += 2) {
    // Executed on the main thread, then released on the dispatcher thread,
    // before the next item's execute.
    ASSERT_EQ(Got[L].rfind("exec ", 0), 0u) << Got[L];
    const std::string Name = Got[L].substr(5);
    ASSERT_EQ(Got[L + 1], "free " + Name);
    const std::string Poster = Name.substr(0, Name.find('.'));
    EXPECT_EQ(Name, Poster + "." + std::to_string(Next[Poster]++)) << "out of its poster's order";
  }
  for (int P = 0; P < Posters; ++P) EXPECT_EQ(Next[std::to_string(P)], Items);
}

TYPED_TEST(PostForm, ItemsStillQueuedAtShutdownAreReleasedThereAndNeverExecuted) {
  {
    TSimpleUIScope Scope;
    // Posted on the main thread, which does not pump: the dispatcher takes
    // "a" and waits for the main thread with it.
    this->Post("a");
    this->Post("b");
    this->Post("c");
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (platform::QueuedMainThreadCalls() == 0) {
      ASSERT_LT(std::chrono::steady_clock::now(), Deadline) << "the dispatcher never took \"a\"";
      std::this_thread::yield();
    }
    TWatchdog Guard("destroying the dispatcher never completed the delivery under way");
  }
  // "a" completes during the join; "b" and "c" are only released, first to
  // last, on the destroying thread.
  EXPECT_EQ(this->FLog.Get(), (Lines{"exec a", "free a", "main free b", "main free c"}));
  EXPECT_EQ(this->FLog.FLive.load(), 0);
}

TYPED_TEST(PostForm, AFailingExecuteIsReportedTheItemReleasedAndTheQueueGoesOn) {
  TSimpleUIScope Scope;
  TTestLoop Loop;
  std::mutex ReportMutex;
  Lines Reports;  // guarded by ReportMutex
  Scope.Dispatcher().SetOnMessage([&](const std::string& Msg) {
    std::lock_guard<std::mutex> Guard(ReportMutex);
    Reports.push_back(Msg);
  });
  this->Post("1");
  this->Post("2", /*Throw=*/true);
  this->Post("3");
  ASSERT_TRUE(Loop.RunUntil([&] { return this->FLog.Count() == 6; }, PumpBound));
  EXPECT_EQ(this->FLog.Get(), (Lines{"exec 1", "free 1", "exec 2", "free 2", "exec 3", "free 3"}));
  ASSERT_TRUE(Loop.RunUntil(
      [&] {
        std::lock_guard<std::mutex> Guard(ReportMutex);
        return !Reports.empty();
      },
      PumpBound))
      << "the failure was never reported";
  Scope.Dispatcher().SetOnMessage(nullptr);
  EXPECT_EQ(Reports, (Lines{"ClassName:TSimpleUI\r\nTagID:0\r\nErrMsg:exec 2 failed\r\n"}));
}

// The typed forms own what they are given: a post that fails destroys it at
// once, never executed. (The untyped form leaves the data with the caller.)
TEST(TypedPost, WithoutADispatcherFailsAndDestroysWhatItWasGiven) {
  TItemLog Log;
  EXPECT_THROW(TTypedForm::Post(std::make_unique<TRec>(Log, "typed")), std::logic_error);
  EXPECT_THROW(TFunctionForm::Post(std::make_unique<TRec>(Log, "function")), std::logic_error);
  EXPECT_EQ(Log.Get(), (Lines{"main free typed", "main free function"}));
  EXPECT_EQ(Log.FLive.load(), 0);
}

TEST(TypedPost, ANullRecordIsRefusedAndNothingIsQueued) {
  TSimpleUIScope Scope;
  TTestLoop Loop;
  bool Ran = false;
  EXPECT_THROW(TSimpleUI::Post(std::unique_ptr<int>(), [&](int&) { Ran = true; }),
               std::invalid_argument);
  ASSERT_TRUE(Loop.RunUntilIdle(PumpBound)) << "the deliveries never ended";
  EXPECT_FALSE(Ran);
}

TEST(TypedPost, GivesTheExecuteActionTheRecordItself) {
  TSimpleUIScope Scope;
  TTestLoop Loop;
  auto Numbers = std::make_unique<std::vector<int>>(std::vector<int>{1, 2, 3});
  const std::vector<int>* const Address = Numbers.get();
  int Sum = 0;
  bool SameRecord = false;
  TSimpleUI::Post(std::move(Numbers), [&](std::vector<int>& Got) {
    SameRecord = &Got == Address;
    for (int N : Got) Sum += N;
  });
  ASSERT_TRUE(Loop.RunUntilIdle(PumpBound)) << "the deliveries never ended";
  EXPECT_TRUE(SameRecord);
  EXPECT_EQ(Sum, 6);
}

TEST(DispatcherThread, IsNamedSimpleUI) {
  TSimpleUIScope Scope;
  TTestLoop Loop;
  EXPECT_EQ(Scope.Dispatcher().Name(), "SimpleUI");
  testsupport::TSystemThreadName Name;
  // A release action runs on the dispatcher thread.
  TSimpleUI::Post(nullptr, nullptr, [&](void*) { Name.Capture(); });
  ASSERT_TRUE(Loop.RunUntilIdle(PumpBound)) << "the deliveries never ended";
  const auto Seen = Name.Seen();
  if (!Seen) GTEST_SKIP() << Name.Why();
  EXPECT_EQ(*Seen, "SimpleUI");
}

}  // namespace
