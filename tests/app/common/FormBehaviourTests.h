// SPDX-License-Identifier: MIT
// What both windows must do alike, tested once against each: the buttons'
// runs as the user sees them, the handlers' checks of their sender, an
// exception that escapes a handler, the memo's lines, and the window's
// destruction while a summation runs. The behaviour is TFormLogic's
// (app/common/uFormLogic.h); these tests reach it through the window, as the
// user does, so a window that wires it differently fails here.
//
// Each window's test binary includes this file once, defines an adapter W and
// instantiates the suite for it:
//   namespace apptest { INSTANTIATE_TYPED_TEST_SUITE_P(Form1, FormBehaviour, TQtWindow); }
// W is a TProgramFixture (below) whose SetUp makes the window and shows it;
// it has
//   static constexpr bool ClickIgnoresADisabledButton;
//                                        whether Click is real input, which a
//                                        greyed-out button does not take
//   static constexpr std::size_t ThrowWays;
//   void ThrowFromAHandler(std::size_t Way);
//                                        makes a handler of the window throw
//                                        platform::EInvalidCast from inside
//                                        the window's event loop, in the
//                                        toolkit's way number Way (0 up to
//                                        ThrowWays - 1); the report may come
//                                        on a later pump
//   void Click(TPart Button);            clicks the button as the user would
//   bool Enabled(TPart Part);            whether the part is usable
//   std::vector<std::string> Lines();    the memo's lines, first to last
//   bool PumpUntil(Done, Bound, Wake);   runs the window's event loop until
//                                        Done() holds or Bound passes (Form
//                                        may be gone by then); returns Done()
//   class TWatcher;                      made from the window (TForm1&),
//                                        records its TChanges in Changes; it
//                                        may outlive the window
//   class TNotButtons;                   made from the window, holds Senders:
//                                        a range of things that
//                                        Form->Button1Click accepts as its
//                                        sender and that are no button
// Main thread only, like the windows.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <iostream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "StreamCapture.h"
#include "Waits.h"
#include "simplethreads/framework/uSimpleUI.h"
#include "simplethreads/platform/MainThread.h"
#include "simplethreads/platform/Text.h"
#include "summation/uTestMgt.h"
#include "uFormLogic.h"

namespace apptest {

// The window's parts that the tests name.
enum class TPart { Memo1, Button1, Button5 };

// How PumpUntil learns that Done() may hold: from the window's messages (a
// line, a button's state), so that a wake-up that never comes fails the wait;
// or by polling, for what no message signals (the worker's progress).
enum class TWake { ByMessage, Polled };

inline constexpr std::chrono::milliseconds PumpBound{30000};

// What the user could see change, in order: lines arriving in the memo and
// the buttons' enabled state changing.
struct TChange {
  enum TKind { Line, Enabled } Kind;
  std::string What;  // the appended line, or the button's name
  bool On;           // Enabled: the new state; Line: whether Button1 was enabled then
  double AtMs = 0;   // since the watcher was made
  bool FormVisible = false;
  bool FormExists = false;

  bool operator==(const TChange& O) const { return Kind == O.Kind && What == O.What && On == O.On; }
};

inline std::ostream& operator<<(std::ostream& Out, const TChange& C) {
  return Out << (C.Kind == TChange::Line ? "line " : "enabled ") << C.What << " " << C.On;
}

inline TChange LineChange(const char* Text, bool Button1Enabled) {
  return {TChange::Line, Text, Button1Enabled};
}
inline TChange EnableChange(const char* Button, bool On) { return {TChange::Enabled, Button, On}; }

inline std::string Joined(const std::vector<std::string>& Lines) {
  std::string Result;
  for (const std::string& Line : Lines) Result += (Result.empty() ? "" : " | ") + Line;
  return Result;
}

using TLines = std::vector<std::string>;

// The program's objects in the program's order: the bridge that lets
// main-thread calls reach the toolkit's loop, the dispatcher, then the window
// (made by the adapter's SetUp; Form.reset() destroys it); destroyed in
// reverse.
template <class TBridge, class TForm>
class TProgramFixture : public testing::Test {
 public:
  TBridge Bridge;
  simplethreads::TSimpleUIScope Dispatcher;
  std::unique_ptr<TForm> Form;
};

// Destroying the window while a summation runs.
struct TDestroyCase {
  int TermPauseMs;
  int DelayMs;      // the loop runs this long between the click and the destruction
  bool ExpectStop;  // false: the run may not have begun yet
};

template <class W>
class FormBehaviour : public W {
 protected:
  TTestMgt& Mgt() { return *this->Form->Logic().Mgt(); }
  bool PumpFor(std::chrono::milliseconds Time) {
    return this->PumpUntil([] { return false; }, Time, TWake::ByMessage);
  }

  // The outcome reaches the window while it still exists, hidden, and nothing
  // of the manager's arrives later.
  void DestroyWhileSumming(const TDestroyCase& Case) {
    using std::chrono::milliseconds;
    using std::chrono::steady_clock;
    Mgt().SumThread().SetTermPause(Case.TermPauseMs);
    typename W::TWatcher Watch(*this->Form);
    const auto Start = steady_clock::now();
    this->Click(TPart::Button1);
    // A run expected to stop must have begun: gated on its first term.
    if (Case.ExpectStop) {
      ASSERT_TRUE(
          this->PumpUntil([&] { return Mgt().SumThread().Sum() > 0; }, PumpBound, TWake::Polled))
          << "the run never began";
    }
    if (Case.DelayMs > 0) PumpFor(milliseconds(Case.DelayMs));
    ASSERT_LT(steady_clock::now() - Start, milliseconds(100 * Case.TermPauseMs));  // still summing
    this->Form.reset();

    // A run that had begun ended with srStopped, and its line and enable
    // request were delivered during the destruction, after the window was
    // hidden and before it was gone.
    std::vector<TChange> Expected = {EnableChange("Button1", false)};
    if (Watch.Changes.size() > 1 || Case.ExpectStop) {
      Expected.push_back(LineChange("Stop", false));
      Expected.push_back(EnableChange("Button1", true));
    }
    EXPECT_EQ(Watch.Changes, Expected);
    for (std::size_t I = 1; I < Watch.Changes.size(); ++I) {
      EXPECT_FALSE(Watch.Changes[I].FormVisible);
      EXPECT_TRUE(Watch.Changes[I].FormExists);
    }

    // The trap: every main-thread call from here on must be this barrier's.
    // The dispatcher delivers in posting order, one call at a time, so any
    // item of the manager still queued would reach the main thread first.
    std::atomic<bool> BarrierRan{false};
    simplethreads::TSimpleUI::Post(
        nullptr, [&](void*) { BarrierRan = true; }, nullptr);
    int LateCalls = 0;
    const auto Deadline = steady_clock::now() + std::chrono::seconds(20);
    while (!BarrierRan && steady_clock::now() < Deadline) {
      if (simplethreads::platform::CheckSynchronize(10) && !BarrierRan) ++LateCalls;
    }
    EXPECT_TRUE(BarrierRan) << "the barrier never ran";
    EXPECT_EQ(LateCalls, 0);
    PumpFor(milliseconds(20));  // a wake-up left for the bridge finds nothing
    EXPECT_EQ(simplethreads::platform::QueuedMainThreadCalls(), 0u);
    EXPECT_FALSE(simplethreads::platform::CheckSynchronize(0));
  }
};

TYPED_TEST_SUITE_P(FormBehaviour);

TYPED_TEST_P(FormBehaviour, SumThread100GreysOutThenShowsSum5050AfterHalfASecondThenIsUsableAgain) {
  typename TypeParam::TWatcher Watch(*this->Form);
  this->Click(TPart::Button1);
  EXPECT_FALSE(this->Enabled(TPart::Button1));
  if constexpr (TypeParam::ClickIgnoresADisabledButton) this->Click(TPart::Button1);
  ASSERT_TRUE(
      this->PumpUntil([&] { return this->Enabled(TPart::Button1); }, PumpBound, TWake::ByMessage))
      << "Button1 was never enabled again; memo: " << Joined(this->Lines());

  const std::vector<TChange> Expected = {
      EnableChange("Button1", false), LineChange("Sum:5050", false), EnableChange("Button1", true)};
  ASSERT_EQ(Watch.Changes, Expected);
  EXPECT_GE(Watch.Changes[1].AtMs, 500.0);  // 100 terms, each followed by a 5 ms pause
  std::printf("Sum:5050 arrived %.1f ms after the click\n", Watch.Changes[1].AtMs);

  // Had a second click on the greyed-out button started a run, its Sum:5050
  // would come before Err.
  this->Click(TPart::Button5);
  ASSERT_TRUE(
      this->PumpUntil([&] { return this->Lines().size() == 3; }, PumpBound, TWake::ByMessage))
      << Joined(this->Lines());
  EXPECT_EQ(this->Lines(), (TLines{"Memo1", "Sum:5050", "Err"}));
}

TYPED_TEST_P(FormBehaviour, SumThreadMinus1GreysOutThenShowsErrAtOnceThenIsUsableAgain) {
  typename TypeParam::TWatcher Watch(*this->Form);
  this->Click(TPart::Button5);
  EXPECT_FALSE(this->Enabled(TPart::Button5));
  ASSERT_TRUE(this->PumpUntil([&] { return this->Enabled(TPart::Button5); },
                              std::chrono::milliseconds(5000), TWake::ByMessage))
      << "Button5 was never enabled again; memo: " << Joined(this->Lines());
  const std::vector<TChange> Expected = {EnableChange("Button5", false), LineChange("Err", true),
                                         EnableChange("Button5", true)};
  EXPECT_EQ(Watch.Changes, Expected);
  EXPECT_EQ(this->Lines(), (TLines{"Memo1", "Err"}));
}

TYPED_TEST_P(FormBehaviour, SumThreadMinus1DuringARunGivesSumThenErrAndLeavesSumThread100Disabled) {
  typename TypeParam::TWatcher Watch(*this->Form);
  const TSumThread& Worker = this->Mgt().SumThread();
  this->Click(TPart::Button1);
  // The second click must come while the first run is summing: a start that
  // lands before the worker has taken the first would replace it in the slot.
  ASSERT_TRUE(this->PumpUntil([&] { return Worker.Sum() > 0; }, PumpBound, TWake::Polled))
      << "the run never began";
  this->Click(TPart::Button5);
  ASSERT_LT(Worker.Sum(), 5050);  // the last term was not added yet: still running at the click

  ASSERT_TRUE(
      this->PumpUntil([&] { return this->Lines().size() == 3; }, PumpBound, TWake::ByMessage))
      << Joined(this->Lines());
  {
    testsupport::TWatchdog Guard(
        "the flush for the second outcome's enable request never returned");
    simplethreads::TSimpleUI::Flush();  // the second outcome's enable request, if not yet delivered
  }
  EXPECT_EQ(this->Lines(), (TLines{"Memo1", "Sum:5050", "Err"}));
  // Both outcomes enable the control stored last.
  const std::vector<TChange> Expected = {
      EnableChange("Button1", false), EnableChange("Button5", false), LineChange("Sum:5050", false),
      EnableChange("Button5", true), LineChange("Err", false)};
  EXPECT_EQ(Watch.Changes, Expected);
  EXPECT_FALSE(this->Enabled(TPart::Button1));
  EXPECT_TRUE(this->Enabled(TPart::Button5));
}

TYPED_TEST_P(FormBehaviour, AHandlerGivenASenderThatIsNoButtonThrowsAndChangesNothing) {
  const typename TypeParam::TNotButtons NotButtons(*this->Form);
  for (const auto& Sender : NotButtons.Senders) {
    EXPECT_THROW(this->Form->Button1Click(Sender), simplethreads::platform::EInvalidCast);
    EXPECT_THROW(this->Form->Button5Click(Sender), simplethreads::platform::EInvalidCast);
  }
  for (const TPart Part : {TPart::Memo1, TPart::Button1, TPart::Button5})
    EXPECT_TRUE(this->Enabled(Part)) << static_cast<int>(Part);
  // Had any of them started a run, a line would come before this Err.
  this->Click(TPart::Button5);
  ASSERT_TRUE(
      this->PumpUntil([&] { return this->Lines().size() == 2; }, PumpBound, TWake::ByMessage))
      << Joined(this->Lines());
  EXPECT_EQ(this->Lines(), (TLines{"Memo1", "Err"}));
}

// A click refused during a run (its sender is no button) leaves the run's
// button stored: the outcome makes that button usable again.
TYPED_TEST_P(FormBehaviour, AClickRefusedDuringARunLeavesTheOutcomeToEnableTheRunsButton) {
  const typename TypeParam::TNotButtons NotButtons(*this->Form);
  const TSumThread& Worker = this->Mgt().SumThread();
  this->Click(TPart::Button1);
  ASSERT_TRUE(this->PumpUntil([&] { return Worker.Sum() > 0; }, PumpBound, TWake::Polled))
      << "the run never began";
  for (const auto& Sender : NotButtons.Senders) {
    EXPECT_THROW(this->Form->Button5Click(Sender), simplethreads::platform::EInvalidCast);
  }
  ASSERT_LT(Worker.Sum(), 5050);  // the last term was not added yet: refused during the run
  ASSERT_TRUE(
      this->PumpUntil([&] { return this->Lines().size() == 2; }, PumpBound, TWake::ByMessage))
      << Joined(this->Lines());
  {
    testsupport::TWatchdog Guard("the flush for the outcome's enable request never returned");
    simplethreads::TSimpleUI::Flush();  // the enable request, if not yet delivered
  }
  EXPECT_EQ(this->Lines(), (TLines{"Memo1", "Sum:5050"}));
  EXPECT_TRUE(this->Enabled(TPart::Button1))
      << "the run's button stayed disabled after its outcome";
  EXPECT_TRUE(this->Enabled(TPart::Button5));
}

// The exception stops at the window's event loop, is reported, and the
// window goes on.
TYPED_TEST_P(FormBehaviour, AnExceptionEscapingAHandlerIsReportedAndTheWindowGoesOn) {
  for (std::size_t Way = 0; Way < TypeParam::ThrowWays; ++Way) {
    SCOPED_TRACE(Way);
    TStreamCapture Stderr(std::cerr);
    this->ThrowFromAHandler(Way);
    ASSERT_TRUE(this->PumpUntil([&] { return !Stderr.Text().empty(); },
                                std::chrono::milliseconds(5000), TWake::ByMessage))
        << "no report";
    EXPECT_EQ(Stderr.Text(), "exception in event handler: EInvalidCast: Invalid class typecast\n");
  }
  EXPECT_TRUE(this->Enabled(TPart::Button1));
  this->Click(TPart::Button5);
  ASSERT_TRUE(
      this->PumpUntil([&] { return this->Enabled(TPart::Button5) && this->Lines().size() == 2; },
                      PumpBound, TWake::ByMessage))
      << Joined(this->Lines());
  EXPECT_EQ(this->Lines(), (TLines{"Memo1", "Err"}));
}

TYPED_TEST_P(FormBehaviour, AMessageWithLineBreaksShowsAsSeveralLines) {
  this->Form->Logic().AddMessage("ClassName:EAbort\r\nTagID:0\r\nErrMsg:x");
  EXPECT_EQ(this->Lines(), (TLines{"Memo1", "ClassName:EAbort", "TagID:0", "ErrMsg:x"}));
}

TYPED_TEST_P(FormBehaviour, DestroyedRightAfterAClickItGetsAnyOutcomeWhileItExistsAndNothingAfter) {
  this->DestroyWhileSumming({/*TermPauseMs=*/5, /*DelayMs=*/0, /*ExpectStop=*/false});
}

TYPED_TEST_P(FormBehaviour, DestroyedWellIntoARunItGetsStopWhileItExistsAndNothingAfter) {
  this->DestroyWhileSumming({/*TermPauseMs=*/10000, /*DelayMs=*/300, /*ExpectStop=*/true});
}

REGISTER_TYPED_TEST_SUITE_P(FormBehaviour,
                            SumThread100GreysOutThenShowsSum5050AfterHalfASecondThenIsUsableAgain,
                            SumThreadMinus1GreysOutThenShowsErrAtOnceThenIsUsableAgain,
                            SumThreadMinus1DuringARunGivesSumThenErrAndLeavesSumThread100Disabled,
                            AHandlerGivenASenderThatIsNoButtonThrowsAndChangesNothing,
                            AClickRefusedDuringARunLeavesTheOutcomeToEnableTheRunsButton,
                            AnExceptionEscapingAHandlerIsReportedAndTheWindowGoesOn,
                            AMessageWithLineBreaksShowsAsSeveralLines,
                            DestroyedRightAfterAClickItGetsAnyOutcomeWhileItExistsAndNothingAfter,
                            DestroyedWellIntoARunItGetsStopWhileItExistsAndNothingAfter);

}  // namespace apptest
