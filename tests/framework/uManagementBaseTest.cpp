// SPDX-License-Identifier: MIT
// TManagementBase: messages through the dispatcher, looked up at delivery.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Waits.h"
#include "simplethreads/framework/uManagementBase.h"
#include "simplethreads/framework/uSimpleUI.h"
#include "simplethreads/platform/MainThread.h"
#include "simplethreads/testing/uTestLoop.h"

using namespace simplethreads;
using testsupport::PumpBound;

namespace {

class TManager final : public TManagementBase {
 public:
  void Start() override {}
};

class ManagementBase : public testing::Test {
 protected:
  // Messages received, with whether each arrived on the main thread.
  std::vector<std::string> FReceived;
  bool FAllOnMain = true;
  TMessageEvent Receiver() {
    return [this](const std::string& Msg) {
      FAllOnMain = FAllOnMain && platform::IsMainThread();
      FReceived.push_back(Msg);
    };
  }
  TSimpleUIScope FDispatcher;
  TTestLoop FLoop;  // runs FDispatcher's deliveries
};

TEST_F(ManagementBase, DoMessageRaisesOnMessageOnTheCallingThread) {
  TManager Manager;
  Manager.DoMessage("dropped: no receiver yet");
  Manager.SetOnMessage(Receiver());
  Manager.DoMessage("now");
  EXPECT_EQ(FReceived, (std::vector<std::string>{"now"}));
}

TEST_F(ManagementBase, MessagesFromAWorkerArriveOnTheMainThreadInOrder) {
  TManager Manager;
  Manager.SetOnMessage(Receiver());
  std::thread Worker([&] {
    Manager.PostMsg("first");
    Manager.PostMsg("");  // an empty text is an empty message
    Manager.PostMsg("line 1\r\nline 2");
  });
  Worker.join();
  ASSERT_TRUE(FLoop.RunUntilIdle(PumpBound))
      << "the deliveries never ended";  // delivered and released
  EXPECT_EQ(FReceived, (std::vector<std::string>{"first", "", "line 1\r\nline 2"}));
  EXPECT_TRUE(FAllOnMain);
}

TEST_F(ManagementBase, TheReceiverIsLookedUpAtDeliveryNotAtPost) {
  TManager Manager;
  // Posted from the main thread, so nothing is delivered until it pumps.
  Manager.PostMsg("before any receiver");
  Manager.SetOnMessage(Receiver());  // assigned after the post, before the delivery
  Manager.PostMsg("second");
  ASSERT_TRUE(FLoop.RunUntilIdle(PumpBound)) << "the deliveries never ended";
  EXPECT_EQ(FReceived, (std::vector<std::string>{"before any receiver", "second"}));

  Manager.SetOnMessage(Receiver());
  Manager.PostMsg("dropped");
  Manager.SetOnMessage(
      nullptr);  // unassigned at delivery: the text is lost, its record still freed
  ASSERT_TRUE(FLoop.RunUntilIdle(PumpBound)) << "the deliveries never ended";
  EXPECT_EQ(FReceived.size(), 2u);  // ASan reports the record if it leaked
}

// The records' other end: the dispatcher destroyed with messages still
// queued frees each record without delivering it (ASan's leak check reports a
// record never freed, and a record freed twice).
TEST(ManagementBaseRecords, QueuedRecordsAreFreedUndeliveredWhenTheDispatcherGoes) {
  TManager Manager;
  std::vector<std::string> Received;
  Manager.SetOnMessage([&](const std::string& Msg) { Received.push_back(Msg); });
  {
    TSimpleUIScope Dispatcher;
    // Posted from the main thread, which never pumps: nothing is delivered
    // but, at most, the one delivery already under way when the scope joins.
    // Texts beyond the small-string buffer, so that each holds memory of its
    // own to free.
    for (int N = 0; N < 8; ++N) Manager.PostMsg(std::string(64, 'a' + N));
  }
  EXPECT_LE(Received.size(), 1u)
      << "queued messages were delivered at the dispatcher's destruction";
  if (!Received.empty()) {
    EXPECT_EQ(Received.front(), std::string(64, 'a'));
  }
}

TEST(ManagementBaseRecords, PostMsgWithoutADispatcherThrowsAndFreesItsRecord) {
  TManager Manager;
  EXPECT_THROW(Manager.PostMsg(std::string(64, 'x')), std::logic_error);
}

}  // namespace
